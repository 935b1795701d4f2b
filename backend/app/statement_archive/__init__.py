"""The archive of account statements: the bank's electronic statements and the CAMT files imported by hand."""
