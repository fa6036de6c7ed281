"""The texts the shipped updater shows. It always installs its Polish catalogue, and Qt's for the
standard buttons of its boxes, so every text that passes through a catalogue appears in Polish; the
library guard speaks before the catalogues are loaded and stays English."""

UPDATE_TITLE = "Aktualizuj"
CHECK_TITLE = "Sprawdź aktualizacje"
CONNECTION_TEXT = ("Nie można nawiązać połączenie z serwerem aktualizacji. "
                   "Sprawdź swoje połączenie internetowe.")
COMMUNICATION_TEXT = ("Wystąpił błąd podczas komunikacji z serwerem aktualizacji. "
                      "Sprawdź swoje połączenie internetowe.")
NO_UPDATES_TEXT = "Brak nowych aktualizacji."
INTERRUPTED_TEXT = ("Poprzednia aktualizacja została przerwana. "
                    "Przywrócono poprzednią wersję komunikatora.")
ALREADY_RUNNING_TEXT = "Aktualizacja jest już w toku."

GUARD_TITLE = "Update"
GUARD_TEXT = "Detected symlinks to qt library. Aborting updater!"

# The line on standard error at every start of an updater built without an update key; a log
# line, left English.
UNVERIFIED_WARNING = ("vornupdater: warning: this updater was built without an update key "
                      "(VORN_ALLOW_UNSIGNED) and does not verify packages: anyone on the network "
                      "path to the update server chooses what it installs and runs")

# The windows of a run that found updates; every form shares the heading.
HEADING = "Aktualizacja komunikatora Vornim"
OFFER_QUESTION = ("Są dostępne aktualizacje dla komunikatora Vornim. "
                  "Czy chcesz pobrać je teraz?")
SHOW_CHANGELOG = "Pokaż listę zmian"
HIDE_CHANGELOG = "Ukryj listę zmian"
DOWNLOAD_NOW = "Pobierz teraz"
DOWNLOAD_LATER = "Pobierz później"
CHANGES_IN_VERSION = "Zmiany w wersji "
DOWNLOADING = "Pobieranie..."
CANCEL = "Anuluj"
INSTALLING = "Instalacja..."
INSTALLED = "Aktualizacje zainstalowane pomyślnie"
RESTART_INSTRUCTION = ("By zakończyć proces instalacji należy uruchomić ponownie "
                       "komunikator.")
VIEW_DETAILS = "Pokaż szczegóły"
CLOSE = "Zamknij"
FAILED = "Aktualizacja nie powiodła się"
REINSTALL_PREFIX = "Prosze pobrać i zainstalować vorn ze strony "
FAILED_PACKAGE_PREFIX = "Błąd podczas instalowania paczki "
FAILED_LOG = "An error occured while installing updates"
# The package installer's own texts have no translation, but for this one.
CANNOT_COPY = "Cannot copy file {} to {}!"
CANNOT_REMOVE = "Nie można usunąć pliku {}!"
# The box of a rollback that could not put everything back; the web page follows.
ROLLBACK_FAILED_PREFIX = "Wystąpił bład podczas cofania procesu aktualizacji."
# The warning at the end of a successful installation's log, for a backup store that stays.
LEFTOVER_PREFIX = "Nie można usunąć {} ("
LEFTOVER_SUFFIX = "). Zostanie usunięty przy następnej aktualizacji."
# Qt's standard buttons, from Qt's own Polish catalogue; its "OK" reads as in English.
ABORT = "Przerwij"
RETRY = "Ponów"
