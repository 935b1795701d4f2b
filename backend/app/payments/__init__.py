"""The one path of payment jobs (transfers and standing orders): start, the work
at the bank, status, answers from the user, protocol and the at-most-once record."""
