// Texts in the forms secrets take where programs write them (addresses with
// dressed-up names, headers, DSNs, command lines, environment lines, a login
// without a scheme), each with its secret and the text as it may be shown.
// The log, the bug report and the server's info page are each checked
// against the whole table.
#pragma once

namespace testsupport {

struct TSecretForm {
    const char* Text;
    const char* Secret;  // appears nowhere else in the table
    const char* Shown;   // the text masked
};

inline constexpr TSecretForm SecretForms[] = {
    {"https://h.example/login?user[password]=Zq01x&next=/", "Zq01x",
     "https://h.example/login?user[password]=***&next=/"},
    {"https://h.example/api?auth%5Btoken%5D=Zq02x&v=2", "Zq02x",
     "https://h.example/api?auth%5Btoken%5D=***&v=2"},
    {"https://h.example/a?Pass%77ord=Zq03x", "Zq03x", "https://h.example/a?Pass%77ord=***"},
    {"https://h.example/a?pw=Zq04x&lang=en", "Zq04x", "https://h.example/a?pw=***&lang=en"},
    {"https://cdn.example/f.zip?sig=Zq05x&se=2026", "Zq05x",
     "https://cdn.example/f.zip?sig=***&se=2026"},
    {"https://b.s3.example/o?X-Amz-Expires=60&X-Amz-Signature=Zq06x", "Zq06x",
     "https://b.s3.example/o?X-Amz-Expires=60&X-Amz-Signature=***"},
    {"https://h.example/r?next=%2Flogin%3Fpassword%3DZq07x%26lang%3Den", "Zq07x",
     "https://h.example/r?next=%2Flogin%3Fpassword%3D***%26lang%3Den"},
    {"proxy puser:Zq08x@proxy.example:3128 refused", "Zq08x",
     "proxy puser:***@proxy.example:3128 refused"},
    {"Authorization: Digest username=\"u\", response=\"Zq09x\"", "Zq09x", "Authorization: ***"},
    {"X-Api-Key: Zq10x", "Zq10x", "X-Api-Key: ***"},
    {"MYSQL_PWD=Zq11x", "Zq11x", "MYSQL_PWD=***"},
    {"REPORT_DB_LOGIN=Zq12x", "Zq12x", "REPORT_DB_LOGIN=***"},
    {"dsn host=db.example user=app password=Zq13x dbname=pad", "Zq13x",
     "dsn host=db.example user=app password=*** dbname=pad"},
    {"Driver={PostgreSQL};Server=db.example;Uid=app;Pwd=Zq14x;Database=pad", "Zq14x",
     "Driver={PostgreSQL};Server=db.example;Uid=app;Pwd=***;Database=pad"},
    {"java -Xmx1g -Dmv.db.Password=Zq15x -Dmv.port=3050", "Zq15x",
     "java -Xmx1g -Dmv.db.Password=*** -Dmv.port=3050"},
    // What the masker held before: "#", "?", "@", ":" and codes inside a
    // password, IPv6 hosts, tokens in fragments.
    {"ftp://u:p#a?b@Zq16x@[::1]:21/pad.xml", "Zq16x", "ftp://u:***@[::1]:21/pad.xml"},
    {"https://h.example/cp#/i.php?Login=bob&Password=a#b?Zq17x&x=1", "Zq17x",
     "https://h.example/cp#/i.php?Login=***&Password=***&x=1"},
    {"https://h.example/a?api_key=Zq18x%26y%3Dz&q=1", "Zq18x",
     "https://h.example/a?api_key=***&q=1"},
    {"{\"Authorization\": \"Bearer Zq19x\"}", "Zq19x", "{\"Authorization\": ***"},
    {"login refused, wrong Password: Zq20x", "Zq20x", "login refused, wrong Password: ***"},
    // A credential in brackets or before a comma, JSON quoted inside a
    // string, blanks around "=", options of command lines, a header without
    // its blank, XML and HTML forms, a key as the user of an address, a
    // password in a free-text setting.
    {"request refused (Bearer Zq21x)", "Zq21x", "request refused (Bearer ***)"},
    {"sent Bearer Zq22x, got 401", "Zq22x", "sent Bearer ***, got 401"},
    {"body=\"{\\\"password\\\":\\\"Zq23x\\\",\\\"user\\\":\\\"bob\\\"}\"", "Zq23x",
     "body=\"{\\\"password\\\":***"},
    {"db password = Zq24x port = 3050", "Zq24x", "db password = *** port = 3050"},
    {"mysqldump --password Zq25x --user app pad", "Zq25x",
     "mysqldump --password *** --user app pad"},
    {"curl -u bob:Zq26x https://h.example/", "Zq26x", "curl -u bob:*** https://h.example/"},
    {"java -Ddb.password:Zq27x -jar app.jar", "Zq27x", "java -Ddb.password:*** -jar app.jar"},
    {"X-Api-Key:Zq28x", "Zq28x", "X-Api-Key:***"},
    {"<Password>Zq29x</Password>", "Zq29x", "<Password>***</Password>"},
    {"<input type=\"password\" name=\"password\" value=\"Zq30x\">", "Zq30x",
     "<input type=\"password\" name=\"password\" value=\"***\">"},
    {"git clone https://ghp_Zq31xR8kT2mW9vL4pQ7nB@github.com/o/r.git", "Zq31x",
     "git clone https://***@github.com/o/r.git"},
    {"Remarks=the db password = Zq32x (ask Jo)", "Zq32x",
     "Remarks=the db password = *** (ask Jo)"},
    // Credentials as JSON arrays and objects, pretty-printed JSON with the
    // value on the next line, a folded header, .netrc lines, the password
    // options of lftp, sshpass, ncftp and mysql, a value on the next line, a
    // name and ":" without a blank, prose, an FTP command, a value holding a
    // quote, blanks around "=" after an option or a coded name, and a
    // secret-named word just before a form.
    {"{\"passwords\":[\"Zq33x\"]}", "Zq33x", "{\"passwords\":***"},
    {"{\"credentials\":{\"ftp\":\"Zq34x\"}}", "Zq34x", "{\"credentials\":***"},
    {"{\"password\":{\"value\":\"Zq35x\"}}", "Zq35x", "{\"password\":***"},
    {"{\n  \"password\":\n    \"Zq36x\"\n}", "Zq36x", "{\n  \"password\":\n    ***\n}"},
    {"Wrong password:\r\nZq69x", "Zq69x", "Wrong password:\r\n***"},
    {"{\n  \"passwords\": [\n    \"Zq52x\"\n  ],\n  \"user\": \"bob\"\n}", "Zq52x",
     "{\n  \"passwords\": ***\n  \"user\": \"bob\"\n}"},
    {"Authorization: Basic\r\n Zq37x", "Zq37x", "Authorization: ***"},
    {"machine h.example login bob password Zq38x", "Zq38x",
     "machine h.example login bob password ***"},
    {"machine h.example\nlogin bob\npassword Zq39x", "Zq39x",
     "machine h.example\nlogin bob\npassword ***"},
    {"lftp -u bob,Zq40x ftp.example", "Zq40x", "lftp -u bob,*** ftp.example"},
    {"sshpass -p Zq41x ssh bob@h.example", "Zq41x", "sshpass -p *** ssh bob@h.example"},
    {"ncftpput -u bob -p Zq42x h.example /pub pad.xml", "Zq42x",
     "ncftpput -u bob -p *** h.example /pub pad.xml"},
    {"mysql -uapp -pZq43x pad", "Zq43x", "mysql -uapp -p*** pad"},
    {"password=\nZq44x", "Zq44x", "password=\n***"},
    {"password:Zq45x", "Zq45x", "password:***"},
    {"The FTP password is: Zq46x", "Zq46x", "The FTP password is: ***"},
    {"PASS Zq47x", "Zq47x", "PASS ***"},
    {"password=ab\"Zq48x", "Zq48x", "password=***"},
    {"-Ddb.Password = Zq49x", "Zq49x", "-Ddb.Password = ***"},
    {"Pass%77ord = Zq50x", "Zq50x", "Pass%77ord = ***"},
    // A command line as a setting's value, quoted or not.
    {"OPTS=--password Zq62x", "Zq62x", "OPTS=--password ***"},
    {"run OPTS=\"--password Zq66x\" now", "Zq66x", "run OPTS=\"--password ***\" now"},
    // A masked word was the tool's name: the line's tool is the one before.
    {"sshpass pw = mysql -p Zq63x", "Zq63x", "sshpass pw = *** -p ***"},
    // A word that starts another form where a value is looked for: after
    // an option or a .netrc's "password" both are masked; a "password="
    // ending the line after a header or "PASS" is a pair whose value is the
    // next line's.
    {"backup --password PASS Zq54x", "Zq54x", "backup --password *** ***"},
    {"backup --password sshpass -p Zq55x", "Zq55x", "backup --password *** -p ***"},
    {"backup --password mysql -pZq56x", "Zq56x", "backup --password *** -p***"},
    {"machine h.example login bob password PASS Zq57x", "Zq57x",
     "machine h.example login bob password *** ***"},
    {"machine h.example login bob password sshpass -p Zq58x", "Zq58x",
     "machine h.example login bob password *** -p ***"},
    {"Password: password=\nZq59x", "Zq59x", "Password: password=\n***"},
    {"token: password=\nZq60x", "Zq60x", "token: password=\n***"},
    {"PASS password=\nZq61x", "Zq61x", "PASS password=\n***"},
    // An option whose name holds a coded "=" is a pair: masked once, so the
    // next word stays as it is when the text is masked again.
    // Last: its "password:" ends the line, so whatever stands on the next
    // line is taken as its value.
    {"-pAuthorization%3Dhttps://Zq53x password:", "Zq53x", "-pAuthorization%3D*** password:"},
};

}  // namespace testsupport
