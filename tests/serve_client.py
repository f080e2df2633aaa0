"""Raw HTTP to a `quorvel serve` on 127.0.0.1, for the scripts that attack it: requests written
byte by byte (so malformed ones can be), answers read with a bounded wait, and the check that a
refusal has its status and says why in one line of JSON."""
import json
import re
import socket
import threading
import time

WAIT = 10  # seconds any one socket wait may take before the answer counts as missing


def connect(port):
    return socket.create_connection(("127.0.0.1", port), timeout=WAIT)


def read_answer(s, limit=1 << 20, wait=WAIT):
    """One answer's (status, head, body); status None when the server closed or hung first."""
    data = b""
    # One deadline for the whole answer: an event stream trickles forever and must not keep us.
    deadline = time.monotonic() + wait
    try:
        # Until the server closes, or the answer's body is complete (a connection may stay open).
        while True:
            head, separator, body = data.partition(b"\r\n\r\n")
            if separator:
                length = re.search(rb"(?im)^content-length:\s*(\d+)", head)
                if length and len(body) >= int(length.group(1)):
                    break
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                break
            s.settimeout(remaining)
            chunk = s.recv(65536)
            if not chunk or len(data) > limit:
                break
            data += chunk
    except (ConnectionResetError, socket.timeout, BrokenPipeError):
        pass
    head, _, body = data.partition(b"\r\n\r\n")
    status = re.match(rb"HTTP/1\.[01] (\d{3})", head)
    return (int(status.group(1)) if status else None), head.decode("latin-1"), body


def exchange(port, raw, half_close=False):
    """Sends raw bytes (then, with half_close, ends the sending side) and returns (status, headers
    text, body bytes) of the answer."""
    with connect(port) as s:
        try:
            s.sendall(raw)
            if half_close:
                s.shutdown(socket.SHUT_WR)
        except (BrokenPipeError, ConnectionResetError):
            pass  # the server may refuse before it has read everything; its answer is what counts
        return read_answer(s)


def request(port, method, path, body=b"", headers=None, host=None):
    lines = [f"{method} {path} HTTP/1.1", f"Host: {host or f'127.0.0.1:{port}'}", "Connection: close"]
    if body or method == "POST":
        lines.append(f"Content-Length: {len(body)}")
    lines += [f"{k}: {v}" for k, v in (headers or {}).items()]
    return exchange(port, ("\r\n".join(lines) + "\r\n\r\n").encode() + body)


def check_refusal(check, name, answer, expected):
    """The refusal has the status expected and a one-line JSON error."""
    status, _, body = answer
    check(name, status == expected, f"got {status}, expected {expected}: {body[:200]!r}")
    try:
        error = json.loads(body)["error"]
        check(name + " says why in one line", isinstance(error, str) and error and "\n" not in error)
    except (ValueError, KeyError, TypeError):
        check(name + " says why in JSON", False, repr(body[:200]))


def upload_crowd(port, threads=4, rounds=300):
    """Shares in one-byte chunks, begun and dropped over and over by `threads` threads, at most
    `rounds` each, until the event returned is set: the server's disk work is busy making and
    filling upload folders. Returns the event and the threads, to be joined once it is set."""
    halt = threading.Event()
    share = (f"POST /api/share?name=x.CR3 HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nContent-Type: application/octet-stream\r\n"
             "Transfer-Encoding: chunked\r\n\r\n").encode() + b"1\r\nA\r\n" * 200

    def hammer():
        for _ in range(rounds):
            if halt.is_set():
                return
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=1) as s:
                    s.sendall(share)
            except OSError:
                pass

    started = [threading.Thread(target=hammer, daemon=True) for _ in range(threads)]
    for t in started:
        t.start()
    return halt, started
