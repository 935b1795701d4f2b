"""The TAN forms the test bank offers besides app approval, each as banks send
it: typed TAN (challenge text only), photoTAN and QR-TAN (an image in the DK
matrix layout: MIME type and image, each behind a two-byte length), chipTAN
optical (an HHD 1.4 flicker code in HHD_UC) and chipTAN manual (the same code,
whose start code the user types into the TAN generator). Whatever the form,
the bank's fixed TAN approves. With several TAN media (`Behaviour.tan_media`)
the bank lists them in HITAB and wants one named in every HKTAN."""

from __future__ import annotations

import struct
import zlib

# form -> (technical id, name of the method as the bank calls it)
METHODS = {
    "typed": ("photoTAN", "Testbank TAN"),
    "photo": ("photoTAN", "photoTAN"),
    "qr": ("QRTAN", "QR-TAN"),
    "flicker": ("HHD1.4OPT", "chipTAN optisch"),
    "manual": ("HHD1.4", "chipTAN manuell"),
}
# the code of each form when the bank offers several (`Behaviour.tan_offers`); the typed TAN
# keeps the code of the bank's single method, so a connection set up for it stays valid
OFFER_CODES = {
    "typed": "942",
    "photo": "919",
    "qr": "913",
    "flicker": "912",
    "manual": "900",
    "decoupled": "921",
}


# how the user knows each form
OFFER_NAMES = {
    "typed": "TAN-Eingabe",
    "photo": "photoTAN",
    "qr": "QR-TAN",
    "flicker": "chipTAN optisch",
    "manual": "chipTAN manuell",
    "decoupled": "App-Freigabe",
}


def form_of_code(code: str | None) -> str | None:
    return next((form for form, known in OFFER_CODES.items() if known == code), None)


# an HHD 1.4 code: start code 2045201998, account 12345678, amount 100,00
FLICKER_CODE = "0248A01204520199808123456780412345678904100,00"
START_CODE = "2045201998"


def method_params(form: str, media: int = 0) -> list:
    """The HITANS v6/v7 parameters of the typed TAN method for this form; with
    several TAN media the bank wants one named (description required: 2)."""
    technical_id, name = METHODS.get(form, METHODS["typed"])
    description = "2" if media > 1 else "0"
    return [technical_id, "HHD", "1.4", name, "6", "1", "TAN", "6", "N", "2", "N", "0", "0", "N", "N", "00",
            description, "N", str(max(media, 1))]


def media_list(ref: int, names: tuple[str, ...]):
    """HITAB: the user's active TAN media, each a mobile device known by its name."""
    from app.demo_bank.bank import Seg

    # class, status, then card, account and validity fields left empty, then the name
    return Seg("HITAB", 4, ref, "0", *[["M", "1", *([None] * 10), name] for name in names])


def challenge_hhduc(form: str) -> bytes | None:
    """HITAN's HHD_UC for the form, or None for a TAN typed from the text alone."""
    if form in ("photo", "qr"):
        return matrix("image/png", demo_png(form))
    if form in ("flicker", "manual"):
        return FLICKER_CODE.encode("ascii")
    return None


def matrix(mime: str, content: bytes) -> bytes:
    kind = mime.encode("ascii")
    return struct.pack(">H", len(kind)) + kind + struct.pack(">H", len(content)) + content


def demo_png(form: str, size: int = 24, scale: int = 4) -> bytes:
    """A small black-and-white mosaic PNG (what a photoTAN or QR code looks like
    to the eye); different per form so a test can tell them apart."""
    seed = 7 if form == "photo" else 13
    pixels = size * scale
    rows = []
    for y in range(pixels):
        row = bytearray([0])  # filter type none
        for x in range(pixels):
            cx, cy = x // scale, y // scale
            frame = cx in (0, size - 1) or cy in (0, size - 1)
            dark = frame or ((cx * seed + cy * cy * 3 + cx * cy) % 5 < 2)
            row.append(0 if dark else 255)
        rows.append(bytes(row))

    def chunk(kind: bytes, data: bytes) -> bytes:
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", pixels, pixels, 8, 0, 0, 0, 0)  # 8-bit greyscale
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(b"".join(rows)))
            + chunk(b"IEND", b""))
