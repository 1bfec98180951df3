"""The loopback venue of live runs by hand (`tools.live_venue`): its log of order events, its
account's order listing and its candle feed."""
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


def test_the_order_listing_answers_from_the_account(tmp_path):
    venue = LiveVenue(str(tmp_path), "key", "secret").start()
    try:
        venue._on_candle("candles-5m-XRP/USDT-bybit", {"close": "1.0"})
        for n in ("1", "2"):
            venue._on_order("create", {"orderId": f"o-{n}", "orderLinkId": f"link-{n}", "symbol": "XRPUSDT",
                                       "side": "Buy", "orderType": "Limit", "price": "0.9", "qty": "10"})
        venue._on_order("cancel", {"orderLinkId": "link-1"})
        listing = venue.rest.httpd.order_list
        # The resting orders of a symbol; by id, an order in any state (a cancelled one too).
        assert [o["orderId"] for o in listing({"symbol": "XRPUSDT"})] == ["o-2"]
        assert listing({"symbol": "BTCUSDT"}) == []
        assert [(o["orderId"], o["orderStatus"]) for o in listing({"orderId": "o-1"})] == [("o-1", "Cancelled")]
        assert [o["orderId"] for o in listing({"orderLinkId": "link-2"})] == ["o-2"]
    finally:
        venue.close()


def test_the_live_candles_of_a_run_follow_the_history_it_loads(tmp_path, monkeypatch):
    """The venue's feed is its data service's present: a run's history ends where its live candles
    begin, and the candles come once each, in order."""
    from test_live_candles import STEP, Candles, run_until

    venue = LiveVenue(str(tmp_path), "key", "secret", interval=0.05).start()
    try:
        for name, value in venue.environment_variables().items():
            monkeypatch.setenv(name, value)
        strategy = Candles()
        run_until(venue.keys_file, strategy, lambda: len(strategy.starts) >= 3)
    finally:
        venue.close()
    # The first live candle's data map: the last two history rows, then that candle.
    first = strategy.maps[0][0]
    assert strategy.maps[0] == [first + i * STEP for i in range(3)]
    assert strategy.starts == [first + (2 + i) * STEP for i in range(len(strategy.starts))]
