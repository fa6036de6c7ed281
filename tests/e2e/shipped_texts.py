"""The texts the shipped updater shows. It always installs its Polish catalogue, so every text
that passes through the catalogue appears in Polish; the library guard speaks before the catalogue
is loaded and stays English."""

UPDATE_TITLE = "Aktualizuj"
CHECK_TITLE = "Sprawdź aktualizacje"
CONNECTION_TEXT = ("Nie można nawiązać połączenie z serwerem aktualizacji. "
                   "Sprawdź swoje połączenie internetowe.")
COMMUNICATION_TEXT = ("Wystąpił błąd podczas komunikacji z serwerem aktualizacji. "
                      "Sprawdź swoje połączenie internetowe.")
NO_UPDATES_TEXT = "Brak nowych aktualizacji."

GUARD_TITLE = "Update"
GUARD_TEXT = "Detected symlinks to qt library. Aborting updater!"
