"""Wire shapes of backup and restore."""

from __future__ import annotations

from datetime import datetime

from pydantic import BaseModel, Field


class BackupSettingsOut(BaseModel):
    # false on PostgreSQL: the server's own tools back it up; `message` says so
    supported: bool
    message: str | None = None
    auto_enabled: bool
    folder: str
    keep: int
    has_password: bool
    last_auto_at: datetime | None
    last_auto_file: str | None
    last_error: str | None


class BackupSettingsIn(BaseModel):
    auto_enabled: bool
    folder: str = Field(default="", max_length=1000)
    keep: int = Field(ge=1, le=365)
    # only when set or changed; the stored one stays otherwise
    password: str | None = Field(default=None, max_length=1000)


class BackupCreateIn(BaseModel):
    password: str = Field(max_length=1000)


class BackupCreated(BaseModel):
    token: str  # GET /backup/download/{token} once, within a few minutes
    filename: str
    size: int


class AutoBackupOut(BaseModel):
    done: bool  # false: not due today, switched off, or not possible here
    file: str | None = None


class RestoreOut(BaseModel):
    restored: bool
    created_at: str
