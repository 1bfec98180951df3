"""A local historical-data service over the sample data in examples/data.

It speaks the protocol of the market-data source client (candle and topic-data downloads over
HTTP, the subscription WebSocket) so that tests and the demo run without the real service.
Start it with `python3 -m tools.datasource_service --port 0 --data examples/data`; its first
line on stdout is a JSON object with the chosen port and the two URLs to put into
DATASOURCE_RESTFUL_HOST and DATASOURCE_WS_URL.
"""
