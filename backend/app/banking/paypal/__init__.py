"""PayPal over its REST reporting API (`connector.PayPalConnector`)."""
