#!/usr/bin/python3
"""An FTP server on 127.0.0.1 for the publish tests (pyftpdlib): one user with a home folder,
explicit FTPS when a certificate is given; with --store-at-most, a server that loses the end
of each upload (it keeps that many bytes) and still reports the transfer complete. Prints its port on a line of its own once it
listens, then serves until its standard input closes (the test ended or died) or its lifetime
runs out, whichever comes first."""
import argparse
import logging
import os
import sys
import threading

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, TLS_FTPHandler
from pyftpdlib.servers import FTPServer

parser = argparse.ArgumentParser()
parser.add_argument("--home", required=True)
parser.add_argument("--user", required=True)
parser.add_argument("--password", required=True)
parser.add_argument("--cert")
parser.add_argument("--key")
parser.add_argument("--log")
parser.add_argument("--lifetime", type=float, default=300.0)
parser.add_argument("--store-at-most", type=int, default=-1)
args = parser.parse_args()

logging.basicConfig(filename=args.log or os.devnull, level=logging.INFO)

authorizer = DummyAuthorizer()
authorizer.add_user(args.user, args.password, args.home, perm="elradfmwMT")
if args.cert:
    from OpenSSL import SSL
    handler = TLS_FTPHandler
    context = SSL.Context(SSL.TLS_METHOD)
    context.use_certificate_chain_file(args.cert)
    context.use_privatekey_file(args.key)
    context.set_options(SSL.OP_NO_SSLv2 | SSL.OP_NO_SSLv3 | SSL.OP_NO_COMPRESSION)
    # Clients resume the control connection's TLS session on the data connections (as FTPS
    # servers expect): OpenSSL refuses resumption without a session id context.
    context.set_session_id(b"cv-publish-tests")
    handler.ssl_context = context

    class HandshakeFirstDTPHandler(handler.dtp_handler):
        """FTPS clients do the data connection's TLS handshake as soon as they connect, before
        the transfer command; the stock data handler takes such early bytes for a dropped
        connection and closes it."""

        def readable(self):
            if self._ssl_accepting:
                return True
            if self._ssl_established and not self.receive and not self._initialized:
                return False
            return super().readable()

    handler.dtp_handler = HandshakeFirstDTPHandler
else:
    handler = FTPHandler
handler.authorizer = authorizer
if args.store_at_most >= 0:
    from pyftpdlib.filesystems import AbstractedFS

    class CutFile:
        """A stored file that keeps only its first bytes."""

        def __init__(self, f, limit):
            self._f = f
            self._left = limit

        def write(self, data):
            kept = data[:max(self._left, 0)]
            self._left -= len(kept)
            self._f.write(kept)
            return len(data)

        def __getattr__(self, name):
            return getattr(self._f, name)

    class CuttingFS(AbstractedFS):
        def open(self, filename, mode):
            f = super().open(filename, mode)
            return CutFile(f, args.store_at_most) if "w" in mode else f

    handler.abstracted_fs = CuttingFS
handler.permit_foreign_addresses = False
# A failed login is answered at once (the default delay would only slow the tests).
handler.auth_failed_timeout = 0.1

server = FTPServer(("127.0.0.1", 0), handler)
print(server.socket.getsockname()[1], flush=True)


def end_when_stdin_closes():
    sys.stdin.read()
    os._exit(0)


threading.Thread(target=end_when_stdin_closes, daemon=True).start()
timer = threading.Timer(args.lifetime, lambda: os._exit(0))
timer.daemon = True
timer.start()
server.serve_forever(timeout=0.5)
