"""Zentavo's local banking service."""
