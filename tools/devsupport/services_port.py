"""A free port on 127.0.0.1 for one test run's loopback services.

  python3 services_port.py      prints one

A test build of the plug-in reads its services' port from SOSTRA_SERVICES_PORT, so every program
of one run (the test programs, the hosts they start, the plug-ins those load) meets the run's
server there, and two runs on one machine never share a port. The port is taken from below the
range the system hands out to outgoing connections, so that no client socket of the run can come
to hold it while the run goes on.
"""

import os
import random
import socket
import sys

VARIABLE = "SOSTRA_SERVICES_PORT"


def ephemeral_low(default=32768):
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return default


def is_free(port):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            return False
        return True


def choose():
    """A port of 127.0.0.1 that nothing listens on now."""
    high = max(2048, min(65535, ephemeral_low()))
    for _ in range(200):
        port = random.randrange(1024, high)
        if is_free(port):
            return port
    raise RuntimeError("no free port on 127.0.0.1 below the ephemeral range")


def for_this_run():
    """The run's port: the one the environment names, or a new one, put into the environment so
    that every program started from here on is given it."""
    port = os.environ.get(VARIABLE, "")
    if not (port.isdigit() and 1 <= int(port) <= 65535):
        port = str(choose())
        os.environ[VARIABLE] = port
    return int(port)


if __name__ == "__main__":
    print(choose())
    sys.exit(0)
