import argparse
import json
import signal
import sys

from .data import Store
from .server import Options, Service


def main(argv=None) -> int:
    p = argparse.ArgumentParser(prog="python3 -m tools.datasource_service",
                                description="Local historical-data service over sample data.")
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=0, help="0 picks a free port (printed on stdout)")
    p.add_argument("--data", default="examples/data", help="folder with datasets.json")
    p.add_argument("--api-key", help="accept only this key (default: any)")
    p.add_argument("--api-secret", help="accept only this secret (default: any)")
    p.add_argument("--ws-interval", type=float, default=1.0, help="seconds between replayed candles")
    p.add_argument("--ws-no-partials", action="store_true", help="send closed candles only")
    p.add_argument("--ws-close-after", type=int, default=0,
                   help="send a close frame after this many candles per connection (0: never)")
    p.add_argument("--ws-ping-every", type=int, default=0, help="send a ping after every N candles")
    p.add_argument("--ws-from", type=int, help="replay candles starting at or after this time (ms)")
    p.add_argument("--ws-live", action="store_true",
                   help="the feed is the service's present: history holds the candles closed by the latest one "
                        "sent, and a new connection goes on after it")
    p.add_argument("--ws-extra-topic", action="append", default=[],
                   help="also replay this topic to every subscriber (a row the client did not ask for)")
    p.add_argument("--data-reply-cap", type=int, default=0,
                   help="answer a windowed data topic with at most N rows, the earliest (a service that caps "
                        "its replies)")
    p.add_argument("--verbose", action="store_true")
    a = p.parse_args(argv)

    options = Options(api_key=a.api_key, api_secret=a.api_secret, ws_interval=a.ws_interval,
                      ws_partials=not a.ws_no_partials, ws_close_after=a.ws_close_after,
                      ws_ping_every=a.ws_ping_every, ws_from=a.ws_from, ws_extra_topics=a.ws_extra_topic,
                      ws_live=a.ws_live, data_reply_cap=a.data_reply_cap, verbose=a.verbose)
    service = Service((a.host, a.port), Store(a.data), options)
    host, port = service.server_address[:2]
    print(json.dumps({"port": port, "http": f"http://{host}:{port}", "ws": f"ws://{host}:{port}/ws"}), flush=True)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    try:
        service.serve_forever(poll_interval=0.2)
    except (KeyboardInterrupt, SystemExit):
        pass
    finally:
        service.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
