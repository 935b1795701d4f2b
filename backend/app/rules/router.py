"""HTTP endpoints of categorisation rules under /api/rules."""

from __future__ import annotations

from fastapi import APIRouter, Depends
from sqlalchemy.orm import Session

from app.auth.deps import allow_readonly
from app.core.db import get_db
from app.rules import service
from app.rules.schemas import (
    Applied, ApplyScope, ApplyTo, Cascade, MatchResult, RuleCreated, RuleIn, RuleOut, RuleTestIn, Undone, Updated,
)

router = APIRouter(prefix="/rules", tags=["rules"])


@router.get("", response_model=list[RuleOut])
def list_rules(db: Session = Depends(get_db)) -> list:
    return service.list_rules(db)


@router.post("", response_model=RuleCreated, status_code=201)
def create_rule(data: RuleIn, apply_to: ApplyTo = "none", db: Session = Depends(get_db)) -> RuleCreated:
    rule, applied = service.create_rule(db, data, apply_to)
    db.commit()
    return RuleCreated(**RuleOut.model_validate(rule).model_dump(), applied=applied)


# A test only reads, so read-only sessions may run it too.
@router.post("/test", response_model=MatchResult)
@allow_readonly
def test_rule(data: RuleTestIn, db: Session = Depends(get_db)) -> MatchResult:
    return service.match_pattern(db, data)


@router.post("/reapply-all", response_model=Updated)
def reapply_all(db: Session = Depends(get_db)) -> Updated:
    updated = service.reapply_all(db)
    db.commit()
    return Updated(updated=updated)


@router.put("/{rule_id}", response_model=RuleOut)
def update_rule(rule_id: int, data: RuleIn, db: Session = Depends(get_db)):
    rule = service.update_rule(db, rule_id, data)
    db.commit()
    return rule


@router.post("/{rule_id}/apply", response_model=Applied)
def apply_rule(rule_id: int, scope: ApplyScope, db: Session = Depends(get_db)) -> Applied:
    applied = service.apply_rule(db, rule_id, scope)
    db.commit()
    return Applied(applied=applied)


@router.get("/{rule_id}/usage", response_model=MatchResult)
def rule_usage(rule_id: int, db: Session = Depends(get_db)) -> MatchResult:
    return service.rule_usage(db, rule_id)


@router.delete("/{rule_id}", response_model=Undone)
def delete_rule(rule_id: int, cascade: Cascade = "keep", db: Session = Depends(get_db)) -> Undone:
    undone = service.delete_rule(db, rule_id, cascade)
    db.commit()
    return Undone(undone=undone)
