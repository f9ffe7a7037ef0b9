<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr_FR">
<context>
    <name>AppEnvironment</name>
    <message>
        <source>Favorites</source>
        <translation>Favoris</translation>
    </message>
    <message>
        <source>Imported Presets</source>
        <translation>Préréglages importés</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>No newer version of Solvane Manager is offered yet.  Click to check again.</source>
        <translation>Aucune version plus récente de Solvane Manager n'est encore proposée.  Cliquez pour vérifier à nouveau.</translation>
    </message>
    <message>
        <source>No newer version of the Kivo Manager is offered yet.  Click to check again.</source>
        <translation>Aucune version plus récente de Kivo Manager n'est encore proposée.  Cliquez pour vérifier à nouveau.</translation>
    </message>
    <message>
        <source>The product catalog could not be saved: the folder %1 cannot be written.</source>
        <translation>Le catalogue des produits n'a pas pu être enregistré : impossible d'écrire dans le dossier %1.</translation>
    </message>
    <message>
        <source>The server could not send the product catalog (error %1).</source>
        <translation>Le serveur n'a pas pu envoyer le catalogue des produits (erreur %1).</translation>
    </message>
    <message>
        <source>The server's answer was not a product catalog.</source>
        <translation>La réponse du serveur n'était pas un catalogue de produits.</translation>
    </message>
    <message>
        <source>The server sent a product catalog without products.</source>
        <translation>Le serveur a envoyé un catalogue sans aucun produit.</translation>
    </message>
    <message>
        <source>The product catalog could not be saved on this computer. Check that the disk has free space.</source>
        <translation>Le catalogue de produits n&apos;a pas pu être enregistré sur cet ordinateur. Vérifiez qu&apos;il reste de l&apos;espace sur le disque.</translation>
    </message>
    <message>
        <source>The server asks for a newer version of this manager, but none is offered yet.</source>
        <translation>Le serveur demande une version plus récente de ce gestionnaire, mais aucune n&apos;est encore proposée.</translation>
    </message>
    <message>
        <source>The product catalog on the server is newer than this version of the manager can read.</source>
        <translation>Le catalogue de produits du serveur est plus récent que ce que cette version du gestionnaire peut lire.</translation>
    </message>
    <message>
        <source>No earlier catalog is kept on this computer.</source>
        <translation>Aucun catalogue antérieur n&apos;est conservé sur cet ordinateur.</translation>
    </message>
    <message>
        <source>The products below are those of the last catalog it could read.</source>
        <translation>Les produits ci-dessous sont ceux du dernier catalogue qui a pu être lu.</translation>
    </message>
    <message>
        <source>Solvane Manager</source>
        <translation>Solvane Manager</translation>
    </message>
    <message>
        <source>offline, click to re-connect</source>
        <translation>hors ligne, cliquez pour vous reconnecter</translation>
    </message>
    <message>
        <source>Updating...</source>
        <translation>Mise à jour en cours...</translation>
    </message>
    <message>
        <source>A new version of the Kivo Manager is available.  Click to update.</source>
        <translation>Une nouvelle version de Kivo Manager est disponible.  Cliquez pour mettre à jour.</translation>
    </message>
    <message>
        <source>A new version of Solvane Manager is available.  Click to update.</source>
        <translation>Une nouvelle version de Solvane Manager est disponible.  Cliquez pour mettre à jour.</translation>
    </message>
    <message>
        <source>Your applications, plug-ins, workflows, and signature editions:</source>
        <translation>Vos applications, plug-ins, flux de travail et éditions Signature :</translation>
    </message>
    <message>
        <source>Your applications and plug-ins:</source>
        <translation>Vos applications et plug-ins :</translation>
    </message>
    <message>
        <source>Tools you might love:</source>
        <translation>Des outils que vous pourriez aimer :</translation>
    </message>
</context>
<context>
    <name>Product</name>
    <message>
        <source>Install</source>
        <translation>Installer</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>Ouvrir</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>Mettre à jour</translation>
    </message>
    <message>
        <source>Uninstall</source>
        <translation>Désinstaller</translation>
    </message>
</context>
<context>
    <name>ProductWidget</name>
    <message>
        <source>The installer could not be saved: the folder %1 cannot be written.</source>
        <translation>Le programme d'installation n'a pas pu être enregistré : impossible d'écrire dans le dossier %1.</translation>
    </message>
    <message>
        <source>Form</source>
        <translation>Formulaire</translation>
    </message>
    <message>
        <source>ProductWidget</source>
        <translation>Carte produit</translation>
    </message>
    <message>
        <source>ProductWidget/groupBox</source>
        <translation>Carte produit/groupe</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Nom</translation>
    </message>
    <message>
        <source>Description</source>
        <translation>Description</translation>
    </message>
    <message>
        <source>Buy Now</source>
        <translation>Acheter</translation>
    </message>
    <message>
        <source>Learn more...</source>
        <translation>En savoir plus...</translation>
    </message>
    <message>
        <source>v%1
up to date</source>
        <translation>v%1
à jour</translation>
    </message>
    <message>
        <source>Downloading...</source>
        <translation>Téléchargement...</translation>
    </message>
    <message>
        <source>The download failed. Check the connection and try again.</source>
        <translation>Le téléchargement a échoué. Vérifiez la connexion et réessayez.</translation>
    </message>
    <message>
        <source>The installer could not be saved. Check that the disk has free space and try again.</source>
        <translation>Le programme d&apos;installation n&apos;a pas pu être enregistré. Vérifiez qu&apos;il reste de l&apos;espace sur le disque et réessayez.</translation>
    </message>
    <message>
        <source>The settings could not be written, so the change was not recorded. Check that the disk has free space.</source>
        <translation>Les paramètres n&apos;ont pas pu être écrits : la modification n&apos;a pas été enregistrée. Vérifiez qu&apos;il reste de l&apos;espace sur le disque.</translation>
    </message>
    <message>
        <source>The downloaded installer is damaged. Try again later.</source>
        <translation>Le programme d&apos;installation téléchargé est endommagé. Réessayez plus tard.</translation>
    </message>
    <message>
        <source>The installer could not be verified, so it was not run.</source>
        <translation>Le programme d&apos;installation n&apos;a pas pu être vérifié ; il n&apos;a donc pas été exécuté.</translation>
    </message>
    <message>
        <source>The installer is for another product, so it was not run.</source>
        <translation>Le programme d&apos;installation concerne un autre produit ; il n&apos;a donc pas été exécuté.</translation>
    </message>
    <message>
        <source>The installation did not complete.</source>
        <translation>L&apos;installation n&apos;a pas abouti.</translation>
    </message>
    <message>
        <source>The product is not installed.</source>
        <translation>Le produit n&apos;est pas installé.</translation>
    </message>
    <message>
        <source>The product could not be removed.</source>
        <translation>Le produit n&apos;a pas pu être supprimé.</translation>
    </message>
    <message>
        <source>The operation failed.</source>
        <translation>L&apos;opération a échoué.</translation>
    </message>
</context>
<context>
    <name>SettingsDialog</name>
    <message>
        <source>A new language is used from the next start of the manager.</source>
        <translation>Une nouvelle langue est utilisée à partir du prochain démarrage du gestionnaire.</translation>
    </message>
    <message>
        <source>Product display language:</source>
        <translation>Langue d&apos;affichage des produits :</translation>
    </message>
    <message>
        <source>Kivo Manager Menu</source>
        <translation>Menu de Kivo Manager</translation>
    </message>
    <message>
        <source>Solvane Manager settings</source>
        <translation>Paramètres de Solvane Manager</translation>
    </message>
</context>
<context>
    <name>UpdateDialog</name>
    <message>
        <source>The download address of this update cannot be opened: %1</source>
        <translation>L'adresse de téléchargement de cette mise à jour ne peut pas être ouverte : %1</translation>
    </message>
    <message>
        <source>Software Update</source>
        <translation>Mise à jour du logiciel</translation>
    </message>
    <message>
        <source>Download</source>
        <translation>Télécharger</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Fermer</translation>
    </message>
    <message>
        <source>Checking for updates...</source>
        <translation>Recherche de mises à jour...</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annuler</translation>
    </message>
    <message>
        <source>A new version of %1 is available.</source>
        <translation>Une nouvelle version de %1 est disponible.</translation>
    </message>
    <message>
        <source>%1 %2 is available; you have %3.</source>
        <translation>%1 %2 est disponible ; vous avez la version %3.</translation>
    </message>
    <message>
        <source>Remind Me Later</source>
        <translation>Me le rappeler plus tard</translation>
    </message>
    <message>
        <source>The update check failed.</source>
        <translation>La recherche de mises à jour a échoué.</translation>
    </message>
    <message>
        <source>You&apos;re up to date.</source>
        <translation>Vous êtes à jour.</translation>
    </message>
    <message>
        <source>%1 %2 is the newest version available.</source>
        <translation>%1 %2 est la dernière version disponible.</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>Command to run: checkupdate, uploadevents, show, install or quit.</source>
        <translation>Commande à exécuter : checkupdate, uploadevents, show, install ou quit.</translation>
    </message>
    <message>
        <source>Product ID</source>
        <translation>Identifiant du produit</translation>
    </message>
</context>
</TS>
