"""The address book: recipients that the transfer form also offers as templates.
The caller commits."""

from __future__ import annotations

from datetime import datetime

from sqlalchemy import func, or_, select, update
from sqlalchemy.orm import Session

from app.categories.models import Category
from app.core.errors import ApiError
from app.core.iban import compact_iban
from app.core.plain_text import has_control_chars, no_control_chars_message
from app.transfers.models import TransferTemplate, TransferTemplateTag
from app.transfers.schemas import RecipientOut, TemplateIn, TemplatePatch
from app.transfers.validation import MAX_NAME, MAX_PURPOSE, foreign_chars, iban_error, parse_amount

MAX_TEMPLATE_NAME = 100
MAX_TAG = 50
MAX_TAGS = 20


def _invalid(message: str) -> ApiError:
    return ApiError(422, message)


def _required(text: str | None, label: str, limit: int) -> str:
    if has_control_chars((text or "").strip()):
        raise _invalid(no_control_chars_message(label))
    value = " ".join((text or "").split())
    if not value:
        raise _invalid(f"{label} fehlt")
    if len(value) > limit:
        raise _invalid(f"{label} ist zu lang (höchstens {limit} Zeichen)")
    return value


def _sepa_text(value: str, label: str) -> str:
    bad = foreign_chars(value)
    if bad:
        raise _invalid(f"{label} enthält Zeichen, die im SEPA-Zahlungsverkehr nicht erlaubt sind: {bad[:10]}")
    return value


def _optional(text: str | None) -> str | None:
    value = " ".join((text or "").split())
    return value or None


def _checked_iban(text: str | None) -> str:
    iban = compact_iban(text or "")
    problem = iban_error(iban)
    if problem:
        raise _invalid(problem)
    return iban


def _checked_purpose(text: str | None) -> str | None:
    purpose = _optional(text)
    if purpose is None:
        return None
    if len(purpose) > MAX_PURPOSE:
        raise _invalid(f"Standard-Verwendungszweck ist zu lang (höchstens {MAX_PURPOSE} Zeichen)")
    return _sepa_text(purpose, "Standard-Verwendungszweck")


def _checked_amount(value) -> str | None:
    """Stored with a decimal point and two decimals, e.g. 12.50."""
    if value is None or (isinstance(value, str) and not value.strip()):
        return None
    try:
        return str(parse_amount(value))
    except ValueError as exc:
        raise _invalid(f"Standard-{exc}") from None


def parse_tags(value: str | list[str] | None) -> list[str]:
    """Comma-separated text or a list; blanks trimmed, empty parts dropped, each
    tag once (the first spelling wins when two differ only in case)."""
    if value is None:
        return []
    parts = value.split(",") if isinstance(value, str) else value
    tags: dict[str, str] = {}
    for part in parts:
        tag = " ".join(part.split())
        if not tag:
            continue
        if len(tag) > MAX_TAG:
            raise _invalid(f"Tag „{tag[:20]}…“ ist zu lang (höchstens {MAX_TAG} Zeichen)")
        tags.setdefault(tag.casefold(), tag)
    if len(tags) > MAX_TAGS:
        raise _invalid(f"Zu viele Tags (höchstens {MAX_TAGS})")
    return list(tags.values())


def _checked_category(db: Session, category_id: int | None) -> int | None:
    if category_id is not None and db.get(Category, category_id) is None:
        raise _invalid("Kategorie nicht gefunden")
    return category_id


def _set_tags(template: TransferTemplate, tags: list[str]) -> None:
    template.tag_rows = [TransferTemplateTag(tag=tag, position=i) for i, tag in enumerate(tags)]


def get_template(db: Session, template_id: int) -> TransferTemplate:
    template = db.get(TransferTemplate, template_id)
    if template is None:
        raise ApiError(404, "Empfänger nicht gefunden")
    return template


def create_template(db: Session, data: TemplateIn, now: datetime) -> TransferTemplate:
    template = TransferTemplate(
        name=_required(data.name, "Bezeichnung", MAX_TEMPLATE_NAME),
        recipient_name=_sepa_text(_required(data.recipient_name, "Empfänger-Name", MAX_NAME), "Empfänger-Name"),
        recipient_iban=_checked_iban(data.recipient_iban),
        default_purpose=_checked_purpose(data.default_purpose),
        default_amount=_checked_amount(data.default_amount),
        category_id=_checked_category(db, data.category_id),
        notes=(data.notes or "").strip() or None,
        usage_count=0, created_at=now,
    )
    _set_tags(template, parse_tags(data.tags))
    db.add(template)
    db.flush()
    return template


def update_template(db: Session, template_id: int, data: TemplatePatch) -> TransferTemplate:
    template = get_template(db, template_id)
    sent = data.model_fields_set
    if "name" in sent:
        template.name = _required(data.name, "Bezeichnung", MAX_TEMPLATE_NAME)
    if "recipient_name" in sent:
        template.recipient_name = _sepa_text(_required(data.recipient_name, "Empfänger-Name", MAX_NAME),
                                             "Empfänger-Name")
    if "recipient_iban" in sent:
        template.recipient_iban = _checked_iban(data.recipient_iban)
    if "default_purpose" in sent:
        template.default_purpose = _checked_purpose(data.default_purpose)
    if "default_amount" in sent:
        template.default_amount = _checked_amount(data.default_amount)
    if "category_id" in sent:
        template.category_id = _checked_category(db, data.category_id)
    if "tags" in sent:
        _set_tags(template, parse_tags(data.tags))
    if "notes" in sent:
        template.notes = (data.notes or "").strip() or None
    db.flush()
    return template


def delete_template(db: Session, template_id: int) -> None:
    db.delete(get_template(db, template_id))
    db.flush()


def _ordered():
    return select(TransferTemplate).order_by(func.lower(TransferTemplate.name), TransferTemplate.id)


def list_templates(db: Session) -> list[TransferTemplate]:
    return list(db.scalars(_ordered()))


def list_recipients(db: Session, q: str | None, category_id: int | None, tag: str | None) -> list[RecipientOut]:
    query = _ordered()
    text = (q or "").strip()
    if text:
        iban_text = compact_iban(text)
        query = query.where(or_(
            TransferTemplate.name.icontains(text, autoescape=True),
            TransferTemplate.recipient_name.icontains(text, autoescape=True),
            TransferTemplate.notes.icontains(text, autoescape=True),
            TransferTemplate.recipient_iban.icontains(iban_text or text, autoescape=True),
        ))
    if category_id is not None:
        query = query.where(TransferTemplate.category_id == category_id)
    if tag:
        query = query.where(TransferTemplate.id.in_(
            select(TransferTemplateTag.template_id).where(TransferTemplateTag.tag == tag)))
    templates = list(db.scalars(query))
    names = dict(db.execute(select(Category.id, Category.name).where(
        Category.id.in_({t.category_id for t in templates if t.category_id is not None}))).all())
    return [RecipientOut(id=t.id, name=t.name, recipient_name=t.recipient_name, recipient_iban=t.recipient_iban,
                         default_purpose=t.default_purpose, default_amount=t.default_amount,
                         category_id=t.category_id, category_name=names.get(t.category_id), tags=t.tags,
                         notes=t.notes, usage_count=t.usage_count, last_used_at=t.last_used_at)
            for t in templates]


def list_tags(db: Session) -> list[str]:
    tags = db.scalars(select(TransferTemplateTag.tag).distinct())
    return sorted(tags, key=lambda tag: (tag.casefold(), tag))


def record_use(db: Session, iban: str, now: datetime) -> None:
    """A transfer to this IBAN went through: every entry with it counts one more use."""
    db.execute(update(TransferTemplate).where(TransferTemplate.recipient_iban == compact_iban(iban))
               .values(usage_count=TransferTemplate.usage_count + 1, last_used_at=now)
               .execution_options(synchronize_session=False))
