/*
 * Turns a message id into the text shown to the user. A row is found in a constant table, one of
 * its two languages is chosen, the {{...}} variables are filled in from one shared list, and
 * FormatMsgText then also fills in the numbered % placeholders. The shared list has to be filled
 * before the first message is asked for, because each call reads it afresh.
 */
#include "desktop/core/unitMsgTable.h"

#include "base/unitTemplateVars.h"
#include "desktop/core/unitGlobals.h"

namespace {

// Both texts are non-null, so RawMsgText can read Russian[0] and build a string even for an
// unknown id.
constexpr TMsgRec EmptyMsgRec = {0, "", ""};

// The local server's texts (1 to 3) say how a server is started on this
// system: a systemd unit or the program itself. In the others, runs of two or
// three blanks are part of the texts.
constexpr TMsgRec MsgTable[] = {
    {1,
     "The Velocast Database Server (QXDBServer) is not installed on this computer,\r\nor its "
     "service has been removed.",
     ""},
    {2, "The Velocast Database Server service is not running.", ""},
    {3,
     "{{AppName}} is unable to connect its database server on this computer\r\n(port %2:s: "
     "%0:s).\r\n\r\nStart the server here in one of these ways:\r\n- as a user unit: "
     "systemctl --user start QXDBServerService\r\n- from the source folder: make server\r\n- as "
     "the system unit: sudo systemctl start QXDBServerService\r\n\r\nIf the server is running, a "
     "firewall on this computer may keep local programs\r\nfrom connecting each other. The port "
     "is local: no port needs to be opened\r\non your router. To test it, open this address in "
     "your browser:\r\n\r\nhttp://%1:s:%2:s/status.html",
     ""},
    {4,
     "{{AppName}} is unable to connect a remote database server:\r\n%1:s:%2:s (%0:s).\r\n\r\nMake "
     "sure that the Velocast Database Server is running on\r\nthis computer and the port is "
     "accessible from outside.\r\n\r\nYou  can  test  this  port by entering the following URL "
     "in \r\nyour browsers addressbar:\r\n\r\nhttp://%1:s:%2:s/status.html",
     ""},
    {5,
     "There is a problem with the your local Velocast database server.\r\nTry to restart the "
     "Velocast Database Server system service,\r\nor simply reboot your PC.",
     ""},
    {6,
     "There is a problem with the remote Velocast database server.\r\nMake sure there is enough "
     "disk space available to the\r\nVelocast Database Server and reboot the computer where "
     "the\r\nserver is installed.",
     ""},
    {7,
     "You are running out of virtual memory. You may want to close\r\nunused applications and "
     "increase the size of your swap file.",
     ""},
    {8,
     "The remote Velocast Database Server (%0:s:%1:s)\r\nis running out of virtual memory. You "
     "may want to close\r\nunused applications and increase the size of your swap file.",
     ""},
    {9,
     "There is not enough disk space on the disk %0:s where your\r\n{{AppName}} database is "
     "installed. At least %2:d Mb of free disk\r\nspace required. Try to free some space on this "
     "disk or\r\ntransfer your database.",
     ""},
    {10,
     "There is not enough disk space on the disk %0:s where your\r\nVelocast database is "
     "installed(%3:s:%4:s). \r\nAt least %2:d Mb of free disk space required. Try to free "
     "some\r\n space on this disk.",
     ""},
    {11,
     "{{AppName}} has a problem accessing its database files. If your\r\nfiles are located on a "
     "shared disk, consider using a remote\r\nVelocast Database Server instead.",
     ""},
    {12,
     "Velocast Local Database Server login failed. Damaged\r\nconfiguration files? Please contact "
     "{{AppName}} support.",
     ""},
    {13,
     "It seems like the previous {{AppName}} session was not ended\r\ncorrectly. This can be a "
     "problem that {{AppName}} developers\r\nmay want to fix. We also recommend you to check "
     "available\r\ndisk space and your antivirus/firewall software rules.",
     ""},
    {14,
     "This will send your {{AppName}} assertion logs to the\r\n{{AppName}} developers. Thank you "
     "for your feedback!",
     ""},
    {15,
     "Unfortunately, your PC security has been compromised. There\r\nis a trojan horse on your "
     "computer that is uninstalling\r\nsystem services including the Velocast Database "
     "Server.\r\n\r\nYou can find more info about this trojan horse here:\r\n%0:s\r\n\r\nYou need "
     "to clean up your PC from viruses and re-install\r\n{{AppName}} afterwards.",
     ""},
};

// Russian is used only when the interface is Russian and the row has such a text; otherwise
// English stands in. Variables and placeholders are still unfilled here.
std::string RawMsgText(int32_t ID) {
    const TMsgRec& rec = FindMsgRec(ID);
    return (UIRussian && rec.Russian[0] != '\0') ? rec.Russian : rec.English;
}

}  // namespace

TOptionsList& MsgVars() {
    // Built on the first call, so it does not depend on the order in which static objects are
    // initialised. Callers share the one list: a change made through the reference shows in later
    // messages.
    static TOptionsList vars;
    return vars;
}

const TMsgRec& FindMsgRec(int32_t ID) {
    // The first row with the id wins, so ids must stay unique. The reference returned is to static
    // data and never dangles.
    for (const TMsgRec& rec : MsgTable)
        if (rec.ID == ID) return rec;
    return EmptyMsgRec;
}

std::string GetMsgText(int32_t ID) {
    return InsertVarsByTemplate(RawMsgText(ID), MsgVars(), true);
}

std::string FormatMsgText(int32_t ID, std::initializer_list<TVarRec> Args) {
    // A variable's "%" (a program named "100% Tools") is doubled before the
    // text becomes a format, so it shows as written instead of being read as
    // a placeholder.
    TOptionsList escaped(MsgVars());
    // Only the copy is changed. "100% Tools" becomes "100%% Tools" here and Format turns it back,
    // while GetMsgText, which runs no Format, needs the single "%" of the shared list.
    for (int i = 0; i < escaped.Count(); ++i)
        escaped.SetValueByIndex(i,
                                StringReplace(escaped.GetValueByIndex(i), "%", "%%", rfReplaceAll));
    const std::string text = InsertVarsByTemplate(RawMsgText(ID), escaped, true);
    try {
        // The number in a placeholder is the argument's index from 0, not its place in the text.
        // For message 4, Args {"timeout", "db1", "8080"} give "db1:8080 (timeout)". Message 9 uses
        // %0:s and %2:d, so it needs three arguments, the last an integer, although index 1 is not
        // shown.
        return Format(text, Args);
    } catch (const Exception&) {
        // Built again from the unescaped variables, since the text above still holds doubled
        // percent signs. The placeholders stay visible in the result.
        return GetMsgText(ID);
    }
}
