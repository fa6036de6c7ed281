<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="pl_PL">
<context>
    <name>Updater_Changelog_MainWindow</name>
    <message>
        <source>Update</source>
        <translation>Aktualizuj</translation>
    </message>
    <message>
        <source>Vornim IM update</source>
        <translation>Aktualizacja komunikatora Vornim</translation>
    </message>
    <message>
        <source>Vornim instant messenger update is available. Do you wish to download it now?</source>
        <translation>Są dostępne aktualizacje dla komunikatora Vornim. Czy chcesz pobrać je teraz?</translation>
    </message>
    <message>
        <source>Show changelog</source>
        <translation>Pokaż listę zmian</translation>
    </message>
    <message>
        <source>Download now</source>
        <translation>Pobierz teraz</translation>
    </message>
    <message>
        <source>Download later</source>
        <translation>Pobierz później</translation>
    </message>
    <message>
        <source>Skip this version</source>
        <translation>Pomiń tę wersję</translation>
    </message>
</context>
<context>
    <name>Updater_Download_MainWindow</name>
    <message>
        <source>Update</source>
        <translation>Aktualizuj</translation>
    </message>
    <message>
        <source>Vornim IM update</source>
        <translation>Aktualizacja komunikatora Vornim</translation>
    </message>
    <message>
        <source>Downloading...</source>
        <translation>Pobieranie...</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Anuluj</translation>
    </message>
</context>
<context>
    <name>Updater_Install_MainWindow</name>
    <message>
        <source>Update</source>
        <translation>Aktualizuj</translation>
    </message>
    <message>
        <source>Vornim IM update</source>
        <translation>Aktualizacja komunikatora Vornim</translation>
    </message>
    <message>
        <source>Installing...</source>
        <translation>Instalacja...</translation>
    </message>
</context>
<context>
    <name>Updater_Summary_MainWindow</name>
    <message>
        <source>Update</source>
        <translation>Aktualizuj</translation>
    </message>
    <message>
        <source>Installation complete</source>
        <translation>Aktualizacje zainstalowane pomyślnie</translation>
    </message>
    <message>
        <source>To complete the update process please restart Vornim instant messenger.</source>
        <translation>By zakończyć proces instalacji należy uruchomić ponownie komunikator.</translation>
    </message>
    <message>
        <source>View details</source>
        <translation>Pokaż szczegóły</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Zamknij</translation>
    </message>
</context>
<context>
    <name>translation</name>
    <message>
        <source>Update</source>
        <translation>Aktualizuj</translation>
    </message>
    <message>
        <source>Update</source>
        <comment>nc</comment>
        <translation>Aktualizuj</translation>
    </message>
    <message>
        <source>Update</source>
        <comment>program update</comment>
        <translation>Aktualizuj</translation>
    </message>
    <message>
        <source>Checking for updates...</source>
        <translation>Sprawdzanie aktualizacji...</translation>
    </message>
    <message>
        <source>An update is already in progress.</source>
        <translation>Aktualizacja jest już w toku.</translation>
    </message>
    <message>
        <source>The last update was interrupted. The messenger has been restored to its previous version.</source>
        <translation>Poprzednia aktualizacja została przerwana. Przywrócono poprzednią wersję komunikatora.</translation>
    </message>
    <message>
        <source>The updater cannot keep its records in %1: %2</source>
        <translation>Program aktualizujący nie może zapisać swoich danych w %1: %2</translation>
    </message>
    <message>
        <source>The last update was interrupted and could not be undone completely. These files could not be restored:
%1

Nothing will be installed until they can be. Make them writable, or reinstall the messenger and then delete the update record:
%2</source>
        <translation>Poprzednia aktualizacja została przerwana i nie udało się jej w pełni cofnąć. Nie można przywrócić tych plików:
%1

Do tego czasu nie zostanie zainstalowana żadna aktualizacja. Zezwól na ich zapis albo zainstaluj komunikator ponownie, a następnie usuń zapis aktualizacji:
%2</translation>
    </message>
    <message>
        <source>Cannot install %1: a symbolic link on its way leads out of the messenger&apos;s directory.</source>
        <translation>Nie można zainstalować %1: dowiązanie symboliczne na jego ścieżce prowadzi poza katalog komunikatora.</translation>
    </message>
    <message>
        <source>The last update was interrupted, but %1 no longer exists: there was nothing to undo there.</source>
        <translation>Poprzednia aktualizacja została przerwana, ale %1 już nie istnieje: nie było tam nic do cofnięcia.</translation>
    </message>
    <message>
        <source>Cannot read the update&apos;s manifest %1 (%2)</source>
        <translation>Nie można odczytać manifestu aktualizacji %1 (%2)</translation>
    </message>
    <message>
        <source>Could not remove %1 (%2). The next update will remove it.</source>
        <translation>Nie można usunąć %1 (%2). Zostanie usunięty przy następnej aktualizacji.</translation>
    </message>
    <message>
        <source>No updates available.</source>
        <translation>Brak nowych aktualizacji.</translation>
    </message>
    <message>
        <source>Detected symlinks to qt library. Aborting updater!</source>
        <translation>Wykryto dowiązania symboliczne do biblioteki Qt. Aktualizacja przerwana!</translation>
    </message>
    <message>
        <source>Show changelog</source>
        <translation>Pokaż listę zmian</translation>
    </message>
    <message>
        <source>Hide changelog</source>
        <translation>Ukryj listę zmian</translation>
    </message>
    <message>
        <source>Installation failed</source>
        <translation>Aktualizacja nie powiodła się</translation>
    </message>
    <message>
        <source>Please reinstall application with package from official web page</source>
        <translation>Prosze pobrać i zainstalować vorn ze strony @VORN_WEB_PAGE@</translation>
    </message>
    <message>
        <source>Check updates</source>
        <translation>Sprawdź aktualizacje</translation>
    </message>
    <message>
        <source>Couldn&apos;t connect to update server. Check your internet connection.</source>
        <translation>Nie można nawiązać połączenie z serwerem aktualizacji. Sprawdź swoje połączenie internetowe.</translation>
    </message>
    <message>
        <source>An error occured while comunicating update server. Check your internet connection.</source>
        <translation>Wystąpił błąd podczas komunikacji z serwerem aktualizacji. Sprawdź swoje połączenie internetowe.</translation>
    </message>
    <message>
        <source>The update server&apos;s reply is not signed, so it cannot be trusted. Nothing was downloaded. Try again later; if this persists, contact the messenger&apos;s support.</source>
        <translation>Odpowiedź serwera aktualizacji nie jest podpisana, więc nie można jej zaufać. Niczego nie pobrano. Spróbuj ponownie później; jeśli problem się powtarza, skontaktuj się z pomocą techniczną komunikatora.</translation>
    </message>
    <message>
        <source>The update server&apos;s reply is signed with a key that this updater does not know (%1), so it cannot be trusted. Nothing was downloaded. Try again later; if this persists, contact the messenger&apos;s support.</source>
        <translation>Odpowiedź serwera aktualizacji jest podpisana kluczem, którego ten program aktualizujący nie zna (%1), więc nie można jej zaufać. Niczego nie pobrano. Spróbuj ponownie później; jeśli problem się powtarza, skontaktuj się z pomocą techniczną komunikatora.</translation>
    </message>
    <message>
        <source>The update server&apos;s reply does not match its signature: it was changed on its way or does not come from the update server. Nothing was downloaded. Try again later.</source>
        <translation>Odpowiedź serwera aktualizacji nie zgadza się ze swoim podpisem: została zmieniona po drodze albo nie pochodzi od serwera aktualizacji. Niczego nie pobrano. Spróbuj ponownie później.</translation>
    </message>
    <message>
        <source>The update server&apos;s reply answers another update check than this one: it may be a replayed reply. Nothing was downloaded. Try again later.</source>
        <translation>Odpowiedź serwera aktualizacji dotyczy innego sprawdzania aktualizacji niż to: może to być powtórzona odpowiedź. Niczego nie pobrano. Spróbuj ponownie później.</translation>
    </message>
    <message>
        <source>The update server&apos;s reply expired on %1 by this computer&apos;s clock. Check the computer&apos;s date and time, then try again.</source>
        <translation>Według zegara tego komputera odpowiedź serwera aktualizacji wygasła %1. Sprawdź datę i godzinę ustawioną w komputerze, a potem spróbuj ponownie.</translation>
    </message>
    <message>
        <source>The update server&apos;s reply was issued on %1, earlier than one this updater accepted before (%2): it may be a replayed old reply. Nothing was downloaded. Try again later.</source>
        <translation>Odpowiedź serwera aktualizacji wystawiono %1, wcześniej niż odpowiedź przyjętą już przez ten program aktualizujący (%2): może to być powtórzona stara odpowiedź. Niczego nie pobrano. Spróbuj ponownie później.</translation>
    </message>
    <message>
        <source>Installing package %1:</source>
        <translation>Zainstalowano pakiet %1:</translation>
    </message>
    <message>
        <source>Failed installing package </source>
        <translation>Błąd podczas instalowania paczki </translation>
    </message>
    <message>
        <source>Rollback update</source>
        <translation>Cofanie akutalizacji</translation>
    </message>
    <message>
        <source>An error occured while rolling back update progress. Software may not work properly. Try reinstalling whole application</source>
        <translation>Wystąpił bład podczas cofania procesu aktualizacji. Oprogramowanie może nie działać poprawnie. Zalecamy ręczną instalację najnowszej wersji komunikatora Vornim ze strony @VORN_WEB_PAGE@</translation>
    </message>
    <message>
        <source>Cannot run update!</source>
        <translation>Nie można przeprowadzić aktualizacji!</translation>
    </message>
    <message>
        <source>Unable to open update archive</source>
        <translation>Nie udało się zaktualizować archiwum</translation>
    </message>
    <message>
        <source>Cannot read file from archive!</source>
        <translation></translation>
    </message>
    <message>
        <source>Wrong project!</source>
        <translation></translation>
    </message>
    <message>
        <source>Wrong name!</source>
        <translation></translation>
    </message>
    <message>
        <source>Wrong type!</source>
        <translation></translation>
    </message>
    <message>
        <source>Cannot extract update file (%1)!</source>
        <translation></translation>
    </message>
    <message>
        <source>Cannot copy file %1 to %2!</source>
        <translation></translation>
    </message>
    <message>
        <source>Cannot remove file %1!</source>
        <translation>Nie można usunąć pliku %1!</translation>
    </message>
    <message>
        <source>Cannot create file %1 (%2)</source>
        <translation></translation>
    </message>
    <message>
        <source>Cannot write the package file %1: %2</source>
        <translation>Nie można zapisać pliku pakietu %1: %2</translation>
    </message>
    <message>
        <source>Could not store %1: %2</source>
        <translation>Nie można zapisać %1: %2</translation>
    </message>
    <message>
        <source>Download of %1 failed: %2</source>
        <translation>Pobieranie %1 nie powiodło się: %2</translation>
    </message>
    <message>
        <source>Download of %1 did not finish within %2 seconds</source>
        <translation>Pobieranie %1 nie zakończyło się w ciągu %2 s</translation>
    </message>
    <message>
        <source>No data came from %1 for %2 seconds</source>
        <translation>Serwer %1 nie przesłał danych przez %2 s</translation>
    </message>
    <message>
        <source>No server is named for %1</source>
        <translation>Nie podano serwera dla %1</translation>
    </message>
    <message>
        <source>Request aborted</source>
        <translation>Żądanie przerwane</translation>
    </message>
    <message>
        <source>Server returned %1 %2 for %3</source>
        <translation>Serwer zwrócił %1 %2 dla %3</translation>
    </message>
    <message>
        <source>The response headers from %1 exceed %2 KiB</source>
        <translation>Nagłówki odpowiedzi z %1 przekraczają %2 KiB</translation>
    </message>
    <message>
        <source>The response from %1 is not valid HTTP</source>
        <translation>Odpowiedź z %1 nie jest poprawną odpowiedzią HTTP</translation>
    </message>
    <message>
        <source>The package of %1 has a link without a server: %2</source>
        <translation>Odnośnik do pakietu %1 nie wskazuje serwera: %2</translation>
    </message>
    <message>
        <source>The package of %1 is refused: its link %2 does not name a file inside the download directory</source>
        <translation>Pakiet %1 został odrzucony: jego odnośnik %2 nie wskazuje pliku w katalogu pobierania</translation>
    </message>
    <message>
        <source>The package of %1 was stopped: the update server published no size for it, and it is larger than %2 bytes</source>
        <translation>Pakiet %1 został zatrzymany: serwer aktualizacji nie opublikował jego rozmiaru, a jest on większy niż %2 bajtów</translation>
    </message>
    <message>
        <source>The package of %1 failed verification: it is larger than the published size of %2 bytes</source>
        <translation>Pakiet %1 nie przeszedł weryfikacji: jest większy niż opublikowany rozmiar %2 bajtów</translation>
    </message>
    <message>
        <source>The package of %1 failed verification: its SHA-256 digest differs from the published one</source>
        <translation>Pakiet %1 nie przeszedł weryfikacji: jego skrót SHA-256 różni się od opublikowanego</translation>
    </message>
    <message>
        <source>The package of %1 failed verification: its project, name, type or version holds a line break, which its signature cannot cover</source>
        <translation>Pakiet %1 nie przeszedł weryfikacji: jego projekt, nazwa, typ lub wersja zawiera znak nowego wiersza, którego podpis nie może objąć</translation>
    </message>
    <message>
        <source>The package of %1 failed verification: its published SHA-256 digest is not 64 hexadecimal digits</source>
        <translation>Pakiet %1 nie przeszedł weryfikacji: opublikowany skrót SHA-256 nie składa się z 64 cyfr szesnastkowych</translation>
    </message>
    <message>
        <source>The package of %1 failed verification: its published signature is not a base64 Ed25519 signature</source>
        <translation>Pakiet %1 nie przeszedł weryfikacji: opublikowany podpis nie jest podpisem Ed25519 w base64</translation>
    </message>
    <message>
        <source>The package of %1 failed verification: its signature does not match any of this updater&apos;s update keys</source>
        <translation>Pakiet %1 nie przeszedł weryfikacji: jego podpis nie pasuje do żadnego z kluczy aktualizacji tego programu</translation>
    </message>
    <message>
        <source>The package of %1 failed verification: its size of %2 bytes differs from the published size of %3 bytes</source>
        <translation>Pakiet %1 nie przeszedł weryfikacji: jego rozmiar %2 bajtów różni się od opublikowanego rozmiaru %3 bajtów</translation>
    </message>
    <message>
        <source>The package of %1 failed verification: the signature library could not be started</source>
        <translation>Pakiet %1 nie przeszedł weryfikacji: nie można uruchomić biblioteki podpisów</translation>
    </message>
    <message>
        <source>The package of %1 failed verification: an update key built into this updater is not a base64 Ed25519 public key</source>
        <translation>Pakiet %1 nie przeszedł weryfikacji: jeden z wbudowanych kluczy aktualizacji nie jest kluczem publicznym Ed25519 w base64</translation>
    </message>
    <message>
        <source>The package of %1 failed verification: the update server published no &quot;%2&quot; for it, and this updater accepts only signed packages</source>
        <translation>Pakiet %1 nie przeszedł weryfikacji: serwer aktualizacji nie opublikował dla niego elementu „%2”, a ten program przyjmuje tylko podpisane pakiety</translation>
    </message>
    <message>
        <source>The update of %1 to version %2 is refused: it is not newer than the installed version %3</source>
        <translation>Aktualizacja %1 do wersji %2 została odrzucona: nie jest nowsza niż zainstalowana wersja %3</translation>
    </message>
    <message>
        <source>The update of %1 to version %2 is refused: the messenger did not ask for updates of %1</source>
        <translation>Aktualizacja %1 do wersji %2 została odrzucona: komunikator nie pytał o aktualizacje %1</translation>
    </message>
    <message>
        <source>Cannot create a download directory in %1: %2</source>
        <translation>Nie można utworzyć katalogu pobierania w %1: %2</translation>
    </message>
</context>
</TS>
