// Shared helpers for tests live beside this file.
