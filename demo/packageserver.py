"""The demo's package server: Python's http.server for one directory, bound to 127.0.0.1, that
sends bodies at a limited rate so that the download window stays on screen long enough to see.

  packageserver.py --port N --directory DIR [--rate BYTES_PER_SECOND]
"""

import argparse
import functools
import http.server
import time

CHUNK = 16384


class ThrottledHandler(http.server.SimpleHTTPRequestHandler):
    rate = 0

    def copyfile(self, source, destination):
        while True:
            data = source.read(CHUNK)
            if not data:
                return
            destination.write(data)
            if self.rate:
                time.sleep(len(data) / self.rate)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--directory", required=True)
    parser.add_argument("--rate", type=int, default=0, help="bytes per second; 0: unlimited")
    options = parser.parse_args()
    ThrottledHandler.rate = options.rate
    handler = functools.partial(ThrottledHandler, directory=options.directory)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", options.port), handler)
    server.serve_forever()


if __name__ == "__main__":
    main()
