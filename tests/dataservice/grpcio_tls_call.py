#!/usr/bin/env python3
"""One call of a grpcio client over TLS, with grpcio's default settings.

Usage: grpcio_tls_call.py TARGET ROOTS_FILE NAME PATH

Trusts the certificates in ROOTS_FILE and checks the server's certificate
for NAME, as grpcio always does. Asks tremlow the size of PATH and prints
"ok SIZE" when the call was answered, or "failed CODE" when it was not
(the details go to standard error).
"""
import sys

import grpc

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


def main():
    target, roots_file, name, path = sys.argv[1:5]
    with open(roots_file, "rb") as f:
        roots = f.read()
    credentials = grpc.ssl_channel_credentials(root_certificates=roots)
    options = [("grpc.ssl_target_name_override", name)]
    with grpc.secure_channel(target, credentials, options=options) as channel:
        call = channel.unary_unary(METHOD)
        try:
            reply = call(size_query(path), timeout=20)
        except grpc.RpcError as e:
            sys.stderr.write("%s %s\n" % (e.code(), e.details()))
            print("failed %s" % e.code().name, flush=True)
            return
    print("ok %d" % size_of(reply), flush=True)


if __name__ == "__main__":
    main()
