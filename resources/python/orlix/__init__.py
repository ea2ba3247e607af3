"""Orlix's Python package: the plugin interface (orlix.plugins)."""
