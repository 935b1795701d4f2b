"""pytest fixtures around the local FinTS bank in `app.demo_bank` (see fixture)."""
