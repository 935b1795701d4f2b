"""A local FinTS bank: the demo bank for trying Zentavo without a real bank, and the
bank the tests talk to. `python -m app.demo_bank --port N` (see __main__), or
`running_bank()` (see server)."""
