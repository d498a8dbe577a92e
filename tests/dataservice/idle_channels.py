#!/usr/bin/env python3
"""A grpcio client process with many channels that call once, rest, call again.

Usage: idle_channels.py TARGET COUNT PATH

Each channel has a connection of its own and asks tremlow the size of PATH.
Prints "first call I" as channel I's call ends and "first FAILURES" once
every channel made its call, then waits for a line on standard input (the
rest ends), and does the same for a second round on the same channels
("second call I", "second FAILURES"). What failed goes to standard error.

While it waits, grpcio reads its idle connections only now and then: what
tremlow sends them meanwhile stays unread.
"""
import sys

import grpc

from size_query_wire import METHOD, size_query

# The deadline of a call, in seconds: the tests' hang bound. A call that is
# answered ends at once, however long it took.
HANG_BOUND = 150


def round_of_calls(calls, request, label):
    failures = 0
    for i, call in enumerate(calls):
        try:
            call(request, timeout=HANG_BOUND)
        except grpc.RpcError as e:
            failures += 1
            sys.stderr.write("%s call on channel %d: %s %s\n" % (label, i, e.code(), e.details()))
        # The caller waits for each call on its own, not for the round.
        print("%s call %d" % (label, i), flush=True)
    sys.stderr.flush()
    print("%s %d" % (label, failures), flush=True)


def main():
    target, count, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    # A local subchannel pool gives every channel its own connection.
    channels = [grpc.insecure_channel(target, options=[("grpc.use_local_subchannel_pool", 1)])
                for _ in range(count)]
    calls = [c.unary_unary(METHOD) for c in channels]
    request = size_query(path)
    round_of_calls(calls, request, "first")
    sys.stdin.readline()
    round_of_calls(calls, request, "second")
    for c in channels:
        c.close()


if __name__ == "__main__":
    main()
