#!/usr/bin/python3
"""A loopback FTP server for the uploader's tests, with a bounded lifetime.

Modes: "tls" (explicit FTPS: AUTH TLS required before USER, protected data connections),
"plain" (no TLS offered), "mute" (accepts connections and never answers). Every accepted
connection and every command received is appended to the log file, one per line, so a test
can check what the client sent and in which order. The listening port is written to standard output
once the server accepts connections.
"""
import argparse
import socket
import sys
import time


def log_line(path, text):
    with open(path, "a", encoding="utf-8") as log:
        log.write(text + "\n")


def write_port(port):
    sys.stdout.write("%d\n" % port)
    sys.stdout.flush()


def run_mute(args):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    write_port(listener.getsockname()[1])
    held = []
    deadline = time.monotonic() + args.lifetime
    while time.monotonic() < deadline:
        listener.settimeout(max(0.05, deadline - time.monotonic()))
        try:
            conn, _ = listener.accept()
        except socket.timeout:
            continue
        log_line(args.log, "CONNECT")
        held.append(conn)


def run_ftp(args):
    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
    from pyftpdlib.servers import FTPServer

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm="elw")

    if args.mode == "tls":
        from pyftpdlib.handlers import TLS_DTPHandler, TLS_FTPHandler

        class DataHandler(TLS_DTPHandler):
            # The stock handler closes a data connection that becomes readable before the
            # transfer command arrives, which is exactly when a client starts its TLS
            # handshake on it. Keep such a connection in the poll set until the transfer starts.
            def readable(self):
                if not self.receive and not self._initialized:
                    return True
                return super().readable()

        base = TLS_FTPHandler
        base.certfile = args.cert
        base.tls_control_required = True
        base.tls_data_required = True
        base.dtp_handler = DataHandler
    else:
        base = FTPHandler
        if args.throttle > 0:
            ThrottledDTPHandler.read_limit = args.throttle
            base.dtp_handler = ThrottledDTPHandler

    class Handler(base):
        def on_connect(self):
            log_line(args.log, "CONNECT")

        def pre_process_command(self, line, cmd, arg):
            log_line(args.log, cmd)
            return super().pre_process_command(line, cmd, arg)

    Handler.authorizer = authorizer
    Handler.passive_ports = None
    server = FTPServer(("127.0.0.1", 0), Handler)
    write_port(server.socket.getsockname()[1])
    server.ioloop.call_later(args.lifetime, server.close_all)
    server.serve_forever(timeout=0.2)


def quiet_logging():
    import logging
    logging.basicConfig(level=logging.WARNING)
    logging.getLogger("pyftpdlib").setLevel(logging.WARNING)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", choices=["tls", "plain", "mute"], required=True)
    parser.add_argument("--root", default=".")
    parser.add_argument("--user", default="corvantide")
    parser.add_argument("--password", default="")
    parser.add_argument("--cert", default="")
    parser.add_argument("--throttle", type=int, default=0)
    parser.add_argument("--lifetime", type=float, default=60)
    parser.add_argument("--log", required=True)
    args = parser.parse_args()
    quiet_logging()
    open(args.log, "a").close()
    if args.mode == "mute":
        run_mute(args)
    else:
        run_ftp(args)
    return 0


if __name__ == "__main__":
    sys.exit(main())
