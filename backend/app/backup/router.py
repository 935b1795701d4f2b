"""HTTP endpoints of backup and restore under /api/backup."""

from __future__ import annotations

from fastapi import APIRouter, Depends, File, Form, Request, UploadFile
from fastapi.responses import Response
from sqlalchemy.orm import Session

from app.auth import service as auth_service
from app.auth.deps import public, require_secrets_key, require_session, require_writable
from app.auth.sessions import UserSession
from app.backup import service
from app.backup.downloads import PendingDownloads
from app.backup.schemas import AutoBackupOut, BackupCreated, BackupCreateIn, BackupSettingsIn, BackupSettingsOut, RestoreOut
from app.banking.jobs import job_manager
from app.core.clock import local_today
from app.core.db import get_db
from app.core.errors import ApiError

router = APIRouter(prefix="/backup", tags=["backup"])

MAX_BACKUP_BYTES = 2 * 1024 * 1024 * 1024
WRONG_PIN = "Die App-PIN dieser Installation ist falsch. Es wurde nichts verändert."


def _downloads(request: Request) -> PendingDownloads:
    if not hasattr(request.app.state, "backup_downloads"):
        request.app.state.backup_downloads = PendingDownloads()
    return request.app.state.backup_downloads


@router.get("/settings", response_model=BackupSettingsOut)
def backup_settings(request: Request, db: Session = Depends(get_db)) -> BackupSettingsOut:
    return service.settings_out(db, request.app.state.engine)


@router.put("/settings", response_model=BackupSettingsOut)
def update_backup_settings(data: BackupSettingsIn, request: Request, key: bytes = Depends(require_secrets_key),
                           db: Session = Depends(get_db)) -> BackupSettingsOut:
    service.update_settings(db, request.app.state.engine, key, data)
    db.commit()
    return service.settings_out(db, request.app.state.engine)


@router.post("", response_model=BackupCreated)
def create_backup(data: BackupCreateIn, request: Request, session: UserSession = Depends(require_writable)):
    now = request.app.state.clock()
    blob = service.create_backup(request.app.state.engine, data.password, now)
    filename = service.backup_filename(now)
    token = _downloads(request).put(blob, filename, session, now)
    return BackupCreated(token=token, filename=filename, size=len(blob))


@router.get("/download/{token}", response_class=Response)
def download_backup(token: str, request: Request, session: UserSession = Depends(require_session)) -> Response:
    taken = _downloads(request).take(token, session, request.app.state.clock())
    if taken is None:
        raise ApiError(404, "Diese Sicherung ist nicht mehr abrufbar. Bitte neu erstellen.")
    blob, filename = taken
    return Response(blob, media_type="application/octet-stream",
                    headers={"Content-Disposition": f'attachment; filename="{filename}"'})


@router.post("/auto", response_model=AutoBackupOut)
def auto_backup(request: Request, session: UserSession = Depends(require_writable),
                db: Session = Depends(get_db)) -> AutoBackupOut:
    # The key is asked for only when a backup is due: most days nothing is, and a
    # session ending meanwhile (logout wipes its key) is then no error.
    clock = request.app.state.clock
    return service.run_auto_backup(db, request.app.state.engine, lambda: require_secrets_key(session),
                                   local_today(clock), clock())


@router.post("/restore", response_model=RestoreOut)
@public  # from the login screen; an installation with a PIN asks for it (below)
def restore_backup(request: Request, file: UploadFile = File(...), password: str = Form(...),
                   pin: str = Form(""), db: Session = Depends(get_db)) -> RestoreOut:
    engine = request.app.state.engine
    service.sqlite_path(engine)
    if auth_service.is_configured(db):
        auth_service.confirm_pin(db, pin, request.app.state.clock(), WRONG_PIN)
    db.close()  # the restore replaces the database under this session
    if job_manager(request.app).any_running():
        raise ApiError(409, "Ein Bankauftrag läuft gerade. Bitte warten, bis er beendet ist, dann wiederherstellen.")
    blob = file.file.read(MAX_BACKUP_BYTES + 1)
    if len(blob) > MAX_BACKUP_BYTES:
        raise ApiError(413, "Die Datei ist zu groß für eine Zentavo-Sicherung.")
    header = service.restore_backup(engine, blob, password)
    # sessions and waiting downloads belong to the replaced data; the PIN is now the backup's
    request.app.state.sessions.close_all()
    _downloads(request).clear()
    return RestoreOut(restored=True, created_at=header.created_at)
