"""The loopback venue of live runs by hand (`tools.live_venue`): its log of order events."""
from tools.live_venue import LiveVenue


def test_a_push_that_no_stream_session_takes_is_logged(tmp_path):
    lines: list[str] = []
    venue = LiveVenue(str(tmp_path), "key", "secret", log=lines.append).start()
    try:
        venue._on_candle("candles-5m-XRP/USDT-bybit", {"close": "1.0"})
        venue._on_order("create", {"orderId": "o-1", "orderLinkId": "link-1", "symbol": "XRPUSDT", "side": "Buy",
                                   "orderType": "Limit", "price": "0.9", "qty": "10"})
        venue._on_order("cancel", {"orderLinkId": "link-1"})
    finally:
        venue.close()
    # Nobody is connected: each push goes nowhere, and the log says so after the event.
    assert lines == ["resting Buy 10 XRPUSDT at 0.9 (link-1)", "no session took the push of New (link-1)",
                     "cancelled Buy 10 XRPUSDT (link-1)", "no session took the push of Cancelled (link-1)"]
