"""The service's own log: `backend.log` in the data folder (the host discards
standard output). Messages never contain PINs, keys or bank secrets."""

from __future__ import annotations

import logging
from logging.handlers import RotatingFileHandler
from pathlib import Path

# "zentavo.*" names the service's areas; modules that log under their own module
# name (`logging.getLogger(__name__)`) sit under "app.*". Both reach the file.
LOGGER_NAMES = ("zentavo", "app")


def start_file_log(data_dir: Path) -> logging.Handler:
    data_dir.mkdir(parents=True, exist_ok=True, mode=0o700)
    handler = RotatingFileHandler(data_dir / "backend.log", maxBytes=1_000_000, backupCount=2, encoding="utf-8")
    handler.setFormatter(logging.Formatter("%(asctime)s %(levelname)s %(name)s: %(message)s"))
    for name in LOGGER_NAMES:
        logger = logging.getLogger(name)
        logger.setLevel(logging.INFO)
        logger.addHandler(handler)
    return handler


def stop_file_log(handler: logging.Handler) -> None:
    for name in LOGGER_NAMES:
        logging.getLogger(name).removeHandler(handler)
    handler.close()
