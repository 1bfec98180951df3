// Keeps the test kit library non-empty while it has no sources of its own.
