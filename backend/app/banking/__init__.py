"""Bank work: the connector interface (`connector`), the protocol connectors
(`fints`, `paypal`) and the job manager that runs them off the event loop."""
