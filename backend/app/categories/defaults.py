"""The category set a new installation starts with: business categories with
their SKR03 account, private ones without, and the transfer between own accounts.
(name, direction, scope, colour, SKR03 account)"""

DEFAULT_CATEGORIES: list[tuple[str, str, str, str, str | None]] = [
    # business income
    ("Umsatzerlöse 19 % USt", "in", "business", "#22c55e", "8400"),
    ("Umsatzerlöse 7 % USt", "in", "business", "#16a34a", "8300"),
    ("Steuerfreie Umsätze", "in", "business", "#15803d", "8100"),
    ("Sonstige betriebliche Erträge", "in", "business", "#4ade80", "2700"),
    ("Zinserträge", "in", "business", "#86efac", "2650"),
    ("Privateinlage", "in", "business", "#a3e635", "1890"),
    # business expenses
    ("Wareneinkauf 19 % VSt", "out", "business", "#f97316", "3400"),
    ("Fremdleistungen", "out", "business", "#fb923c", "3100"),
    ("Löhne und Gehälter", "out", "business", "#ef4444", "4120"),
    ("Miete Geschäftsräume", "out", "business", "#dc2626", "4210"),
    ("Strom, Gas, Wasser", "out", "business", "#f59e0b", "4240"),
    ("Versicherungen (betrieblich)", "out", "business", "#eab308", "4360"),
    ("Beiträge und Gebühren", "out", "business", "#ca8a04", "4380"),
    ("Kfz-Kosten", "out", "business", "#a855f7", "4530"),
    ("Werbekosten", "out", "business", "#ec4899", "4600"),
    ("Bewirtung", "out", "business", "#db2777", "4650"),
    ("Reisekosten", "out", "business", "#8b5cf6", "4670"),
    ("Software und Wartung", "out", "business", "#6366f1", "4806"),
    ("Porto", "out", "business", "#0ea5e9", "4910"),
    ("Telefon und Internet", "out", "business", "#06b6d4", "4920"),
    ("Bürobedarf", "out", "business", "#14b8a6", "4930"),
    ("Fortbildung", "out", "business", "#10b981", "4945"),
    ("Rechts- und Beratungskosten", "out", "business", "#64748b", "4950"),
    ("Buchführungskosten", "out", "business", "#475569", "4955"),
    ("Kontoführung und Bankgebühren", "out", "business", "#94a3b8", "4970"),
    ("Umsatzsteuer-Vorauszahlung", "out", "business", "#b91c1c", "1780"),
    ("Privatentnahme", "out", "business", "#78716c", "1800"),
    # private income
    ("Gehalt", "in", "private", "#22c55e", None),
    ("Kindergeld", "in", "private", "#4ade80", None),
    ("Erstattungen", "in", "private", "#86efac", None),
    ("Sonstige Einnahmen", "in", "private", "#bbf7d0", None),
    # private expenses
    ("Miete und Nebenkosten", "out", "private", "#ef4444", None),
    ("Lebensmittel", "out", "private", "#f97316", None),
    ("Versicherungen", "out", "private", "#eab308", None),
    ("Mobilität", "out", "private", "#a855f7", None),
    ("Gesundheit", "out", "private", "#ec4899", None),
    ("Kleidung", "out", "private", "#8b5cf6", None),
    ("Freizeit und Urlaub", "out", "private", "#0ea5e9", None),
    ("Abos und Medien", "out", "private", "#06b6d4", None),
    ("Spenden", "out", "private", "#14b8a6", None),
    ("Steuern", "out", "private", "#b91c1c", None),
    ("Sparen und Anlage", "out", "private", "#10b981", None),
    ("Sonstige Ausgaben", "out", "private", "#64748b", None),
    # between own accounts
    ("Umbuchung", "both", "both", "#94a3b8", "1360"),
]

# Expense categories of the set above that count as fixed costs.
FIXED_DEFAULTS: frozenset[str] = frozenset({
    "Löhne und Gehälter", "Miete Geschäftsräume", "Strom, Gas, Wasser", "Versicherungen (betrieblich)",
    "Beiträge und Gebühren", "Software und Wartung", "Telefon und Internet", "Buchführungskosten",
    "Kontoführung und Bankgebühren", "Miete und Nebenkosten", "Versicherungen", "Abos und Medien",
})
