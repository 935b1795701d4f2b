"""Finding a bank by its BLZ: the Bundesbank's name and BIC, the FinTS address
from the institute list the user imports once."""

import pytest

HEADER = ("Nr.;BLZ;BIC;Institut;Ort;RZ;Organisation;HBCI-Zugang DNS;HBCI- Zugang     IP-Adresse;HBCI-Version;"
          "DDV;RDH-1;RDH-2;RDH-3;RDH-4;RDH-5;RDH-6;RDH-7;RDH-8;RDH-9;RDH-10;RAH-7;RAH-9;RAH-10;"
          "PIN/TAN-Zugang URL;Version;Datum letzte Änderung")


def row(nr, blz, bic, name, city, url, version="FinTS V3.0", changed="01.02.2025") -> str:
    return ";".join([str(nr), blz, bic, name, city, "Atruvia", "BVR", "", "", "", *[""] * 14, url, version,
                     changed])


def institute_list(*rows: str) -> bytes:
    return ("\r\n".join([HEADER, *rows, "3550;;;;;;;;;;;;;;;;;;;;;;;;;;"]) + "\r\n").encode("cp1252")


LIST = institute_list(
    row(1, "21762550", "GENODEF1HUM", "VR Bank Westküste", "Husum", "https://fints1.atruvia.de/cgi-bin/hbciservlet",
        changed="03.03.2025"),
    row(2, "21762550", "GENODEF1HUM", "VR Bank Westküste", "Husum", "https://alt.example/fints", changed="01.01.2020"),
    row(3, "70070010", "DEUTDEMMXXX", "Deutsche Bank", "München", ""),  # no PIN/TAN access
    row(4, "10020030", "TESTDEFFXXX", "Plain Bank", "Berlin", "http://plain.example/fints"),  # not https
)


def upload(client, data: bytes, name="fints_institute.csv"):
    return client.post("/api/banks/institute-directory", files={"file": (name, data, "text/csv")})


def test_lookup_fills_name_and_bic_from_the_bundesbank_data_and_the_address_from_the_list(logged_in):
    before = logged_in.get("/api/banks/lookup", params={"blz": "217 625 50"}).json()
    assert before["found"] is True and before["bic"] and before["name"]
    assert before["fints_url"] is None
    assert logged_in.get("/api/banks/institute-directory").json() == {"count": 0, "list_date": None,
                                                                       "imported_at": None}

    imported = upload(logged_in, LIST)
    assert imported.status_code == 200, imported.text
    assert imported.json()["count"] == 1 and imported.json()["list_date"] == "2025-03-03"
    assert logged_in.get("/api/banks/institute-directory").json()["count"] == 1

    found = logged_in.get("/api/banks/lookup", params={"blz": "21762550"}).json()
    assert found["fints_url"] == "https://fints1.atruvia.de/cgi-bin/hbciservlet"  # the newest row of the BLZ
    assert found["fints_version"] == "FinTS V3.0" and found["city"] == "Husum"
    deutsche = logged_in.get("/api/banks/lookup", params={"blz": "70070010"}).json()
    assert deutsche["found"] and deutsche["fints_url"] is None


@pytest.mark.parametrize("data, words", [
    (b"Name;Adresse\r\nA;B\r\n", "keine Institutsliste"),
    (b"\x89PNG\r\n\x1a\n", "keine Institutsliste"),
    (institute_list(row(1, "10020030", "X", "Plain", "Berlin", "http://plain.example/fints")), "https"),
])
def test_a_wrong_file_is_refused_and_the_imported_list_stays(logged_in, data, words):
    assert upload(logged_in, LIST).status_code == 200
    refused = upload(logged_in, data)
    assert refused.status_code == 422 and words in refused.json()["detail"]
    assert logged_in.get("/api/banks/institute-directory").json()["count"] == 1


@pytest.mark.parametrize("blz", ["1234567", "12345678a", ""])
def test_a_blz_is_eight_digits(logged_in, blz):
    response = logged_in.get("/api/banks/lookup", params={"blz": blz})
    assert response.status_code == 422


def test_an_unknown_blz_is_reported_as_not_found(logged_in):
    assert logged_in.get("/api/banks/lookup", params={"blz": "99999999"}).json()["found"] is False


def test_read_only_sessions_cannot_import(readonly_client):
    assert upload(readonly_client, LIST).status_code == 403
