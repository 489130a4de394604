// The legacy layer's message tables: one column per language, in the order
// English, French, Italian, German, Spanish, Japanese.
#include "corvex/legacy/base_component.h"

namespace {

// One message in all its languages. The position in the array is the language index that
// LanguageIndex returns, so columns can't be reordered without changing the code list there.
struct MessageRow {
    // Every row below fills all six places; where there is no translation the English text is
    // repeated, so a lookup never meets a null column.
    const char16_t* text[6];
};

// Rows are found by the numeric value of LegacyMessage, so their order has to follow that
// enumeration and a new key needs its row at the matching place. Neighbouring literals without a
// comma between them join into one text, which makes a comma the only thing that separates two
// languages. The last three messages end in a line break and the others don't, which matters to
// code that adds its own.
const MessageRow kMessages[] = {
    // NoDevicesSpecified
    {{u"No supported devices were specified.",
      u"Aucun périphérique pris en charge n'a été spécifié.",
      u"No supported devices were specified.",
      u"Es wurden keine unterstützten Geräte angegeben.",
      u"No se especificó ningún dispositivo compatible.",
      u"サポートされているデバイスが指定されていません。"}},
    // InstallError
    {{u"An error occurred during installation.",
      u"Une erreur s'est produite pendant l'installation.",
      u"An error occurred during installation.",
      u"Während der Installation ist ein Fehler aufgetreten.",
      u"Se produjo un error durante la instalación.",
      u"インストール中にエラーが発生しました。"}},
    // NoDevicesFound
    {{u"No devices were found to install.",
      u"Aucun périphérique à installer n'a été trouvé.",
      u"No devices were found to install.",
      u"Es wurden keine zu installierenden Geräte gefunden.",
      u"No se encontró ningún dispositivo para instalar.",
      u"インストール対象のデバイスが見つかりませんでした。"}},
    // DeviceInstallFailed
    {{u"Installation failed on at least one device.  One of the devices may have been deleted through Device "
      u"Manager and a reboot may be necessary to complete the driver installation for this device.",
      u"L'installation a échoué sur au moins un périphérique.  Un des périphériques a peut-être été supprimé dans "
      u"le Gestionnaire de périphériques et un redémarrage peut être nécessaire pour terminer l'installation du "
      u"pilote de ce périphérique.",
      u"L'installazione non è riuscita su almeno un dispositivo.  Uno dei dispositivi potrebbe essere stato "
      u"eliminato tramite Gestione dispositivi e potrebbe essere necessario un riavvio per completare "
      u"l'installazione del driver per questo dispositivo.",
      u"Die Installation ist auf mindestens einem Gerät fehlgeschlagen.  Eines der Geräte wurde möglicherweise im "
      u"Geräte-Manager gelöscht; zum Abschluss der Treiberinstallation für dieses Gerät ist eventuell ein Neustart "
      u"erforderlich.",
      u"La instalación falló en al menos un dispositivo.  Es posible que uno de los dispositivos se haya eliminado "
      u"mediante el Administrador de dispositivos y que sea necesario reiniciar para completar la instalación del "
      u"controlador de ese dispositivo.",
      u"少なくとも 1 つのデバイスでインストールに失敗しました。デバイス マネージャーでデバイスが削除された可能性"
      u"があります。このデバイスのドライバーのインストールを完了するには再起動が必要な場合があります。"}},
    // ShellExecuteError
    {{u"An error occurred during the ShellExecute command.",
      u"An error occurred during the ShellExecute command.",
      u"An error occurred during the ShellExecute command.",
      u"An error occurred during the ShellExecute command.",
      u"An error occurred during the ShellExecute command.",
      u"An error occurred during the ShellExecute command."}},
    // UnknownInfType
    {{u"Unknown INF file type -- installation will not continue.",
      u"Type de fichier INF inconnu -- l'installation ne se poursuivra pas.",
      u"Unknown INF file type -- installation will not continue.",
      u"Unbekannter INF-Dateityp -- die Installation wird nicht fortgesetzt.",
      u"Tipo de archivo INF desconocido -- la instalación no continuará.",
      u"INF ファイルの種類が不明です -- インストールを続行しません。"}},
    // OsNotSupported
    {{u"The OS is not supported.\r\n",
      u"Le système d'exploitation n'est pas pris en charge.\r\n",
      u"The OS is not supported.\r\n",
      u"Das Betriebssystem wird nicht unterstützt.\r\n",
      u"El sistema operativo no es compatible.\r\n",
      u"この OS はサポートされていません。\r\n"}},
    // NoDiskSpace
    {{u"There is not enough disk space to install this component.\r\n",
      u"L'espace disque est insuffisant pour installer ce composant.\r\n",
      u"There is not enough disk space to install this component.\r\n",
      u"Für die Installation dieser Komponente ist nicht genügend Speicherplatz vorhanden.\r\n",
      u"No hay suficiente espacio en disco para instalar este componente.\r\n",
      u"このコンポーネントをインストールするためのディスク領域が不足しています。\r\n"}},
    // MarkedForRemoval
    {{u"The component is marked for removal upon the next reboot.  Install can not continue.\r\n",
      u"Le composant sera supprimé au prochain redémarrage.  L'installation ne peut pas continuer.\r\n",
      u"The component is marked for removal upon the next reboot.  Install can not continue.\r\n",
      u"Die Komponente ist zum Entfernen beim nächsten Neustart vorgemerkt.  Die Installation kann nicht "
      u"fortgesetzt werden.\r\n",
      u"El componente está marcado para eliminarse en el próximo reinicio.  La instalación no puede continuar.\r\n",
      u"このコンポーネントは次回の再起動時に削除されるよう設定されています。インストールを続行できません。\r\n"}},
};

}  // namespace

// Turns a language code into a column of kMessages by comparing it with each known code in turn. A
// null or unlisted code gives 0, the English column, so the result is always a valid index from 0
// to 5.
int LanguageIndex(const char16_t* language) {
    if (!language) return 0;
    // English is left out because it is the fallback. The order must match columns 1 to 5 of the
    // table.
    static const char16_t* const codes[] = {u"fr", u"it", u"de", u"es", u"ja"};
    CStr code(language);
    // The code's position is one less than its column: "de" is found at i = 2 and gives 3, the
    // German text.
    for (int i = 0; i < 5; ++i)
        if (code.CompareNoCase(codes[i]) == 0) return i + 1;
    return 0;
}

// Reads one cell of the table, for any of the six languages. Only the language index is checked
// here; the key goes straight into the array, so it must be a LegacyMessage that has a row.
const char16_t* LegacyMessageText(LegacyMessage key, int languageIndex) {
    // An index out of range falls back to English instead of failing, so -1 and 6 both read column
    // 0.
    if (languageIndex < 0 || languageIndex > 5) languageIndex = 0;
    return kMessages[static_cast<int>(key)].text[languageIndex];
}

// Chooses between two columns only: Japanese for the code "ja", English for everything else. A
// caller passing "de" gets index 3, fails the test for 5 and receives the English text; the German
// one is reached through LegacyMessageText with the index itself.
const char16_t* CBaseComponent::GetLocalizedMessage(LegacyMessage key, const char16_t* language) const {
    int index = LanguageIndex(language);
    const char16_t* japanese = LegacyMessageText(key, 5);
    // A missing or empty Japanese text would fall through to English, so a message is shown even
    // if a row has nothing in that column.
    if (index == 5 && japanese && *japanese) return japanese;
    return LegacyMessageText(key, 0);
}
