"""The data folder holds the database (with the hash of the PIN and the encrypted
bank PINs) and the log: it is private to the user. The folder may already exist
with looser modes (made by another program, or by an older version), so the
modes are set at every start, not only when the folder is created."""

from __future__ import annotations

import os
import stat
from pathlib import Path

PRIVATE_UMASK = 0o077
DIR_MODE = 0o700
FILE_MODE = 0o600


def secure_data_dir(data_dir: Path) -> list[str]:
    """Creates the folder if needed and makes it and everything below it private.
    New files of the process are created private too (umask 077). Answers what
    could not be made private, one line each, for the log; symbolic links are
    neither followed nor changed."""
    os.umask(PRIVATE_UMASK)
    data_dir.mkdir(parents=True, exist_ok=True, mode=DIR_MODE)
    problems: list[str] = []
    _restrict(data_dir, DIR_MODE, problems)
    for root, dirs, files in os.walk(data_dir, onerror=lambda exc: problems.append(_describe(exc))):
        for name in dirs:
            _restrict(Path(root) / name, DIR_MODE, problems)
        for name in files:
            _restrict(Path(root) / name, FILE_MODE, problems)
    return problems


def _restrict(path: Path, mode: int, problems: list[str]) -> None:
    try:
        info = path.lstat()
        if stat.S_ISLNK(info.st_mode):
            return
        if stat.S_IMODE(info.st_mode) & ~mode:
            path.chmod(stat.S_IMODE(info.st_mode) & mode)
    except OSError as exc:
        problems.append(_describe(exc))


def _describe(exc: OSError) -> str:
    return f"{exc.filename}: {exc.strerror or exc}"
