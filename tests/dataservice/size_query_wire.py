"""QueryFileSize's request and reply on the wire, for grpcio clients that
carry no generated code: FileInfo in, FileSize out."""

METHOD = "/data.DataService/QueryFileSize"


def varint(n):
    out = bytearray()
    while True:
        low = n & 0x7F
        n >>= 7
        if n:
            out.append(low | 0x80)
        else:
            out.append(low)
            return bytes(out)


def size_query(path):
    """FileInfo{fname: path, file_type: 1} on the wire."""
    name = path.encode()
    return b"\x0a" + varint(len(name)) + name + b"\x10\x01"


def size_of(reply):
    """FileSize's size, its only field (1, a varint); 0 when it is left out."""
    size, shift, i = 0, 0, 1
    if not reply or reply[0] != 0x08:
        return 0
    while i < len(reply):
        b = reply[i]
        size |= (b & 0x7F) << shift
        shift += 7
        i += 1
        if not b & 0x80:
            break
    return size
