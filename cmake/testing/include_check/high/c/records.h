// A header-only record.
