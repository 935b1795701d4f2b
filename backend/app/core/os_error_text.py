"""File-system failures in German words: the C library's own texts follow the process locale and are
usually English. The error code stays in the text where no German phrase fits, so the log still tells."""

import errno

_TEXTS = {
    errno.EACCES: "keine Berechtigung",
    errno.EPERM: "keine Berechtigung",
    errno.ENOSPC: "kein Platz mehr auf dem Datenträger",
    errno.EDQUOT: "Speicherkontingent erschöpft",
    errno.EROFS: "der Datenträger ist schreibgeschützt",
    errno.ENOENT: "nicht vorhanden",
    errno.ENOTDIR: "ein Teil des Pfads ist kein Ordner",
    errno.EEXIST: "ist schon vorhanden",
    errno.EISDIR: "ist ein Ordner",
    errno.ENAMETOOLONG: "der Name ist zu lang",
    errno.EIO: "Lese- oder Schreibfehler des Datenträgers",
}


def os_error_text(exc: OSError) -> str:
    if exc.errno in _TEXTS:
        return _TEXTS[exc.errno]
    code = errno.errorcode.get(exc.errno, str(exc.errno)) if exc.errno is not None else type(exc).__name__
    return f"Fehler des Dateisystems ({code})"
