"""FinTS 3.0 PIN/TAN connector on python-fints, with the business transactions
and payee verification paths the library lacks, added on its segment framework."""
