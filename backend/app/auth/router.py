"""/api/auth: PIN, sessions, read-only PIN, profile, CalDAV settings, session parking."""

from __future__ import annotations

from fastapi import APIRouter, Depends, Request, Response
from sqlalchemy.orm import Session

from app.auth import resume, service, user_settings
from app.auth.deps import (COOKIE_NAME, allow_readonly, clear_session_cookie, public, require_secrets_key,
                           require_session, set_session_cookie)
from app.auth.schemas import (CaldavIn, CaldavOut, ChangePinIn, ChangePinOut, PinIn, ProfileIn, ProfileOut,
                              ReadonlyStatusOut, RestoreIn, ResumeOut, SessionOut, StatusOut)
from app.auth.sessions import SessionStore, UserSession
from app.core.clock import Clock, get_clock
from app.core.db import get_db

router = APIRouter(tags=["auth"])


def _store(request: Request) -> SessionStore:
    return request.app.state.sessions


@router.get("/status", response_model=StatusOut)
@public
def status(db: Session = Depends(get_db)):
    return StatusOut(configured=service.is_configured(db))


@router.post("/setup", response_model=StatusOut, status_code=201)
@public
def setup(body: PinIn, db: Session = Depends(get_db), clock: Clock = Depends(get_clock)):
    service.setup(db, body.pin, clock())
    return StatusOut(configured=True)


@router.post("/login", response_model=SessionOut)
@public
def login(body: PinIn, request: Request, response: Response, db: Session = Depends(get_db),
          clock: Clock = Depends(get_clock)):
    old_token = request.cookies.get(COOKIE_NAME)
    token, session = service.login(db, _store(request), body.pin, clock())
    if old_token:
        _store(request).close(old_token)
    set_session_cookie(response, token)
    return SessionOut(readonly=session.readonly)


@router.post("/logout", status_code=204)
@public  # a session that already expired must still be able to log out cleanly
def logout(request: Request):
    _store(request).close(request.cookies.get(COOKIE_NAME, ""))
    response = Response(status_code=204)
    clear_session_cookie(response)
    return response


@router.get("/me", response_model=SessionOut)
def me(session: UserSession = Depends(require_session)):
    return SessionOut(readonly=session.readonly)


@router.post("/change-pin", response_model=ChangePinOut)
def change_pin(body: ChangePinIn, request: Request, response: Response, db: Session = Depends(get_db),
               clock: Clock = Depends(get_clock)):
    count = service.change_pin(db, _store(request), body.old_pin, body.new_pin, clock())
    clear_session_cookie(response)
    return ChangePinOut(reencrypted_banks=count)


@router.get("/readonly/status", response_model=ReadonlyStatusOut)
def readonly_status(db: Session = Depends(get_db)):
    return ReadonlyStatusOut(configured=service.readonly_configured(db))


@router.post("/readonly/setup", response_model=ReadonlyStatusOut)
def readonly_setup(body: PinIn, db: Session = Depends(get_db)):
    service.setup_readonly(db, body.pin)
    return ReadonlyStatusOut(configured=True)


@router.delete("/readonly", status_code=204)
def readonly_remove(request: Request, db: Session = Depends(get_db)):
    service.remove_readonly(db, _store(request))
    return Response(status_code=204)


@router.get("/profile", response_model=ProfileOut)
def get_profile(db: Session = Depends(get_db)):
    profile = user_settings.get_profile(db)
    return ProfileOut(holder_name=profile.holder_name, transfer_pin_threshold=profile.transfer_pin_threshold)


@router.put("/profile", response_model=ProfileOut)
def put_profile(body: ProfileIn, db: Session = Depends(get_db)):
    profile = user_settings.update_profile(db, body.holder_name, body.transfer_pin_threshold)
    return ProfileOut(holder_name=profile.holder_name, transfer_pin_threshold=profile.transfer_pin_threshold)


def _caldav_out(caldav) -> CaldavOut:
    return CaldavOut(url=caldav.url, user=caldav.username, has_password=caldav.password_enc is not None)


@router.get("/caldav", response_model=CaldavOut)
def get_caldav(db: Session = Depends(get_db)):
    return _caldav_out(user_settings.get_caldav(db))


@router.put("/caldav", response_model=CaldavOut)
def put_caldav(body: CaldavIn, db: Session = Depends(get_db), key: bytes = Depends(require_secrets_key)):
    return _caldav_out(user_settings.update_caldav(db, key, body.url, body.user, body.password))


@router.post("/save-resume", response_model=ResumeOut)
@allow_readonly
def save_resume(db: Session = Depends(get_db), session: UserSession = Depends(require_session),
                clock: Clock = Depends(get_clock)):
    token = resume.park(db, session, clock())
    return ResumeOut(token=token, expires_in=resume.PARK_SECONDS)


@router.post("/restore-resume", response_model=SessionOut)
@public
def restore_resume(body: RestoreIn, request: Request, response: Response, db: Session = Depends(get_db),
                   clock: Clock = Depends(get_clock)):
    token, session = resume.restore(db, _store(request), body.token, clock())
    set_session_cookie(response, token)
    return SessionOut(readonly=session.readonly)
