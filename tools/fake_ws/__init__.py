"""A loopback WebSocket fake venue for the Python tests (see server.py)."""
