"""Bank synchronisation: fetching accounts, balances and bookings of a connection as a bank job."""
