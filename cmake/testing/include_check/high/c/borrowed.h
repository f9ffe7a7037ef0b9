// A header with code behind it.
