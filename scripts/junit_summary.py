"""Prints one 'suite: N passed, N failed' line from a JUnit report.

Exit status 1 when the suite failed: a failing or erroring case, a missing or
empty report, or a non-zero exit code of the runner itself.
"""
import sys
import xml.etree.ElementTree as ET


def count(path: str) -> tuple[int, int, int]:
    root = ET.parse(path).getroot()
    passed = failed = skipped = 0
    for case in root.iter("testcase"):
        if case.find("failure") is not None or case.find("error") is not None:
            failed += 1
        elif case.find("skipped") is not None:
            skipped += 1
        else:
            passed += 1
    return passed, failed, skipped


def main() -> int:
    name, path, rc = sys.argv[1], sys.argv[2], int(sys.argv[3])
    try:
        passed, failed, skipped = count(path)
    except (OSError, ET.ParseError) as err:
        print(f"kein Testbericht fuer {name}: {err}")
        print(f"{name}: 0 passed, 1 failed")
        return 1
    if rc != 0 and failed == 0:
        failed = 1  # the runner failed outside any test case
    line = f"{name}: {passed} passed, {failed} failed"
    if skipped:
        line += f", {skipped} skipped"
    print(line)
    return 1 if failed or passed == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
