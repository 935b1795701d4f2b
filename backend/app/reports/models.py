"""The numbers a DATEV batch names its tax consultant and client by."""

from __future__ import annotations

from sqlalchemy import Integer
from sqlalchemy.orm import Mapped, mapped_column

from app.core.db import Base

SINGLE_ROW_ID = 1
# The smallest numbers DATEV accepts; the user sets the real ones of the consultant.
DEFAULT_CONSULTANT_NUMBER = 1001
DEFAULT_CLIENT_NUMBER = 1


class DatevSettings(Base):
    __tablename__ = "datev_settings"

    id: Mapped[int] = mapped_column(primary_key=True)
    consultant_number: Mapped[int] = mapped_column(Integer)  # Beraternummer, 1001 to 9999999
    client_number: Mapped[int] = mapped_column(Integer)  # Mandantennummer, 1 to 99999
