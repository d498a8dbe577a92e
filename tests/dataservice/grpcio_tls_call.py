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

from size_query_wire import METHOD, size_of, size_query


def main():
    target, roots_file, name, path = sys.argv[1:5]
    with open(roots_file, "rb") as f:
        roots = f.read()
    credentials = grpc.ssl_channel_credentials(root_certificates=roots)
    options = [("grpc.ssl_target_name_override", name)]
    with grpc.secure_channel(target, credentials, options=options) as channel:
        call = channel.unary_unary(METHOD)
        try:
            # The tests' hang bound: a call that is answered, or refused,
            # ends at once.
            reply = call(size_query(path), timeout=150)
        except grpc.RpcError as e:
            sys.stderr.write("%s %s\n" % (e.code(), e.details()))
            print("failed %s" % e.code().name, flush=True)
            return
    print("ok %d" % size_of(reply), flush=True)


if __name__ == "__main__":
    main()
