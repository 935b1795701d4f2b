"""A local FinTS test bank: `python -m tests.fints_bank --port N` (see __main__),
or `running_bank()` from tests (see server)."""
