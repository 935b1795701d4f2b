"""FinTS settings: the product registration and the transport's trust and time-out.

Read from the environment first, then from `settings.json` in the data folder:

ZV_FINTS_PRODUCT_ID       registration number of the Deutsche Kreditwirtschaft (HKVVB)
ZV_FINTS_PRODUCT_VERSION  our product version as registered (at most 5 characters)
ZV_FINTS_CA_FILE          extra CA certificates to trust for bank servers (PEM)
ZV_FINTS_TIMEOUT          seconds per request to the bank (default 30)

`settings.json` keys: fints_product_id, fints_product_version, fints_ca_file, fints_timeout.
"""

from __future__ import annotations

import json
import logging
import os
from collections.abc import Callable
from dataclasses import dataclass
from pathlib import Path

from app.banking.connector import BankError, BankErrorCode

logger = logging.getLogger(__name__)

DEFAULT_TIMEOUT = 30.0


def _no_own_server(url: str | None) -> str | None:
    return None


# Answers the product id for a server this process runs itself (the built-in demo
# bank), else None; main.py registers the demo bank's answer with `serve_own_server`.
own_server_product: Callable[[str | None], str | None] = _no_own_server


def serve_own_server(product_for: Callable[[str | None], str | None]) -> None:
    global own_server_product
    own_server_product = product_for


@dataclass(frozen=True)
class FintsSettings:
    product_id: str | None
    product_version: str
    ca_file: str | None
    timeout: float

    def require_product(self, url: str | None = None) -> tuple[str, str]:
        """The registration to send; the demo bank this service runs itself
        needs none, every other bank does."""
        own_product = own_server_product(url)
        if own_product is not None:
            return own_product, self.product_version
        if not self.product_id:
            raise BankError(
                "Für den Bank-Zugang per FinTS fehlt die Produktregistrierung. Bitte die von der "
                "Deutschen Kreditwirtschaft vergebene Registrierungsnummer in der Einstellung "
                "ZV_FINTS_PRODUCT_ID eintragen (Umgebungsvariable oder settings.json im Datenordner).",
                BankErrorCode.PRODUCT_MISSING,
            )
        return self.product_id, self.product_version


def _file_settings() -> dict:
    data_dir = Path(os.environ.get("ZV_DATA_DIR") or Path.home() / ".local/share/zentavo").expanduser()
    path = data_dir / "settings.json"
    try:
        data = json.loads(path.read_text(encoding="utf-8"))
    except FileNotFoundError:
        return {}
    except (OSError, ValueError) as exc:
        logger.warning("settings file %s not readable: %s", path, exc)
        return {}
    return data if isinstance(data, dict) else {}


def load_fints_settings() -> FintsSettings:
    file = _file_settings()

    def pick(env: str, key: str) -> str | None:
        value = os.environ.get(env)
        if value is None or not value.strip():
            value = file.get(key)
        value = str(value).strip() if value is not None else ""
        return value or None

    try:
        timeout = float(pick("ZV_FINTS_TIMEOUT", "fints_timeout") or DEFAULT_TIMEOUT)
    except ValueError:
        timeout = DEFAULT_TIMEOUT
    version = (pick("ZV_FINTS_PRODUCT_VERSION", "fints_product_version") or "1.0")[:5]
    return FintsSettings(
        product_id=pick("ZV_FINTS_PRODUCT_ID", "fints_product_id"),
        product_version=version,
        ca_file=pick("ZV_FINTS_CA_FILE", "fints_ca_file"),
        timeout=timeout if timeout > 0 else DEFAULT_TIMEOUT,
    )
