<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>AppEnvironment</name>
    <message>
        <source>Favorites</source>
        <translation>Favoriten</translation>
    </message>
    <message>
        <source>Imported Presets</source>
        <translation>Importierte Vorgaben</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>No newer version of Solvane Manager is offered yet.  Click to check again.</source>
        <translation>Es wird noch keine neuere Version von Solvane Manager angeboten.  Klicken Sie, um erneut zu prüfen.</translation>
    </message>
    <message>
        <source>No newer version of the Kivo Manager is offered yet.  Click to check again.</source>
        <translation>Es wird noch keine neuere Version von Kivo Manager angeboten.  Klicken Sie, um erneut zu prüfen.</translation>
    </message>
    <message>
        <source>The product catalog could not be saved: the folder %1 cannot be written.</source>
        <translation>Der Produktkatalog konnte nicht gespeichert werden: In den Ordner %1 kann nicht geschrieben werden.</translation>
    </message>
    <message>
        <source>The server could not send the product catalog (error %1).</source>
        <translation>Der Server konnte den Produktkatalog nicht senden (Fehler %1).</translation>
    </message>
    <message>
        <source>The server's answer was not a product catalog.</source>
        <translation>Die Antwort des Servers war kein Produktkatalog.</translation>
    </message>
    <message>
        <source>The server sent a product catalog without products.</source>
        <translation>Der Server hat einen Produktkatalog ohne Produkte gesendet.</translation>
    </message>
    <message>
        <source>The product catalog could not be saved on this computer. Check that the disk has free space.</source>
        <translation>Der Produktkatalog konnte auf diesem Computer nicht gespeichert werden. Prüfen Sie, ob auf dem Datenträger Platz frei ist.</translation>
    </message>
    <message>
        <source>The server asks for a newer version of this manager, but none is offered yet.</source>
        <translation>Der Server verlangt eine neuere Version dieses Managers, aber es wird noch keine angeboten.</translation>
    </message>
    <message>
        <source>The product catalog on the server is newer than this version of the manager can read.</source>
        <translation>Der Produktkatalog auf dem Server ist neuer, als diese Version des Managers lesen kann.</translation>
    </message>
    <message>
        <source>No earlier catalog is kept on this computer.</source>
        <translation>Auf diesem Computer ist kein früherer Katalog gespeichert.</translation>
    </message>
    <message>
        <source>The products below are those of the last catalog it could read.</source>
        <translation>Die folgenden Produkte stammen aus dem letzten Katalog, der gelesen werden konnte.</translation>
    </message>
    <message>
        <source>Solvane Manager</source>
        <translation>Solvane Manager</translation>
    </message>
    <message>
        <source>offline, click to re-connect</source>
        <translation>offline, zum erneuten Verbinden klicken</translation>
    </message>
    <message>
        <source>Updating...</source>
        <translation>Wird aktualisiert...</translation>
    </message>
    <message>
        <source>A new version of the Kivo Manager is available.  Click to update.</source>
        <translation>Eine neue Version des Kivo Manager ist verfügbar.  Zum Aktualisieren klicken.</translation>
    </message>
    <message>
        <source>A new version of Solvane Manager is available.  Click to update.</source>
        <translation>Eine neue Version von Solvane Manager ist verfügbar.  Zum Aktualisieren klicken.</translation>
    </message>
    <message>
        <source>Your applications, plug-ins, workflows, and signature editions:</source>
        <translation>Ihre Anwendungen, Plug-ins, Workflows und Signature Editions:</translation>
    </message>
    <message>
        <source>Your applications and plug-ins:</source>
        <translation>Ihre Anwendungen und Plug-ins:</translation>
    </message>
    <message>
        <source>Tools you might love:</source>
        <translation>Werkzeuge, die Ihnen gefallen könnten:</translation>
    </message>
</context>
<context>
    <name>Product</name>
    <message>
        <source>Install</source>
        <translation>Installieren</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>Öffnen</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>Aktualisieren</translation>
    </message>
    <message>
        <source>Uninstall</source>
        <translation>Deinstallieren</translation>
    </message>
</context>
<context>
    <name>ProductWidget</name>
    <message>
        <source>The installer could not be saved: the folder %1 cannot be written.</source>
        <translation>Das Installationsprogramm konnte nicht gespeichert werden: In den Ordner %1 kann nicht geschrieben werden.</translation>
    </message>
    <message>
        <source>Form</source>
        <translation>Formular</translation>
    </message>
    <message>
        <source>ProductWidget</source>
        <translation>Produktkarte</translation>
    </message>
    <message>
        <source>ProductWidget/groupBox</source>
        <translation>Produktkarte/Gruppe</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>Description</source>
        <translation>Beschreibung</translation>
    </message>
    <message>
        <source>Buy Now</source>
        <translation>Jetzt kaufen</translation>
    </message>
    <message>
        <source>Learn more...</source>
        <translation>Mehr erfahren...</translation>
    </message>
    <message>
        <source>v%1
up to date</source>
        <translation>v%1
aktuell</translation>
    </message>
    <message>
        <source>Downloading...</source>
        <translation>Wird heruntergeladen...</translation>
    </message>
    <message>
        <source>The download failed. Check the connection and try again.</source>
        <translation>Der Download ist fehlgeschlagen. Prüfen Sie die Verbindung und versuchen Sie es erneut.</translation>
    </message>
    <message>
        <source>The installer could not be saved. Check that the disk has free space and try again.</source>
        <translation>Das Installationsprogramm konnte nicht gespeichert werden. Prüfen Sie, ob auf dem Datenträger Platz frei ist, und versuchen Sie es erneut.</translation>
    </message>
    <message>
        <source>The settings could not be written, so the change was not recorded. Check that the disk has free space.</source>
        <translation>Die Einstellungen konnten nicht geschrieben werden, daher wurde die Änderung nicht vermerkt. Prüfen Sie, ob auf dem Datenträger Platz frei ist.</translation>
    </message>
    <message>
        <source>The downloaded installer is damaged. Try again later.</source>
        <translation>Das heruntergeladene Installationsprogramm ist beschädigt. Versuchen Sie es später erneut.</translation>
    </message>
    <message>
        <source>The installer could not be verified, so it was not run.</source>
        <translation>Das Installationsprogramm konnte nicht überprüft werden und wurde daher nicht ausgeführt.</translation>
    </message>
    <message>
        <source>The installer is for another product, so it was not run.</source>
        <translation>Das Installationsprogramm gehört zu einem anderen Produkt und wurde daher nicht ausgeführt.</translation>
    </message>
    <message>
        <source>The installation did not complete.</source>
        <translation>Die Installation wurde nicht abgeschlossen.</translation>
    </message>
    <message>
        <source>The product is not installed.</source>
        <translation>Das Produkt ist nicht installiert.</translation>
    </message>
    <message>
        <source>The product could not be removed.</source>
        <translation>Das Produkt konnte nicht entfernt werden.</translation>
    </message>
    <message>
        <source>The operation failed.</source>
        <translation>Der Vorgang ist fehlgeschlagen.</translation>
    </message>
</context>
<context>
    <name>SettingsDialog</name>
    <message>
        <source>A new language is used from the next start of the manager.</source>
        <translation>Eine neue Sprache wird ab dem nächsten Start des Managers verwendet.</translation>
    </message>
    <message>
        <source>Product display language:</source>
        <translation>Anzeigesprache der Produkte:</translation>
    </message>
    <message>
        <source>Kivo Manager Menu</source>
        <translation>Kivo-Manager-Menü</translation>
    </message>
    <message>
        <source>Solvane Manager settings</source>
        <translation>Einstellungen von Solvane Manager</translation>
    </message>
</context>
<context>
    <name>UpdateDialog</name>
    <message>
        <source>The download address of this update cannot be opened: %1</source>
        <translation>Die Downloadadresse dieses Updates kann nicht geöffnet werden: %1</translation>
    </message>
    <message>
        <source>Software Update</source>
        <translation>Softwareaktualisierung</translation>
    </message>
    <message>
        <source>Download</source>
        <translation>Herunterladen</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <source>Checking for updates...</source>
        <translation>Suche nach Aktualisierungen...</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>A new version of %1 is available.</source>
        <translation>Eine neue Version von %1 ist verfügbar.</translation>
    </message>
    <message>
        <source>%1 %2 is available; you have %3.</source>
        <translation>%1 %2 ist verfügbar; installiert ist %3.</translation>
    </message>
    <message>
        <source>Remind Me Later</source>
        <translation>Später erinnern</translation>
    </message>
    <message>
        <source>The update check failed.</source>
        <translation>Die Suche nach Aktualisierungen ist fehlgeschlagen.</translation>
    </message>
    <message>
        <source>You&apos;re up to date.</source>
        <translation>Sie sind auf dem neuesten Stand.</translation>
    </message>
    <message>
        <source>%1 %2 is the newest version available.</source>
        <translation>%1 %2 ist die neueste verfügbare Version.</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>Command to run: checkupdate, uploadevents, show, install or quit.</source>
        <translation>Auszuführender Befehl: checkupdate, uploadevents, show, install oder quit.</translation>
    </message>
    <message>
        <source>Product ID</source>
        <translation>Produkt-ID</translation>
    </message>
</context>
</TS>
