// The bridge's own log lines and the forwarding of WinPR's log records.

#include "rdp_context.h"
#include "rdp_error_text.h"

#include <winpr/wlog.h>

#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

void rdp_log(const char *format, ...)
{
    char line[512];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    if (rdp_log_cb) {
        rdp_log_cb(line);
    } else {
        printf("%s", line);
        fflush(stdout);
    }
}

static const char *level_name(DWORD level)
{
    static const char *const names[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL", "OFF"};
    return level <= WLOG_OFF ? names[level] : "?";
}

// Debian's builds record a file name that does not name the module, so only the function name
// tells a drive-channel record apart.
static int is_drive_record(const char *function)
{
    return strstr(function, "rdpdr") || strstr(function, "drive") || strstr(function, "devman")
           || strstr(function, "irp");
}

BOOL wlog_message_callback(const wLogMessage *message)
{
    if (message)
        rdp_note_log_record(message->TextString);
    if (!message || !message->TextString || !rdp_log_cb)
        return TRUE;
    const char *function = message->FunctionName ? message->FunctionName : "";
    if (!is_drive_record(function) && message->Level < WLOG_WARN)
        return TRUE;
    char line[1024];
    snprintf(line, sizeof line, "[WLOG/%s] [%s] %s\n", level_name(message->Level), function,
             message->TextString);
    rdp_log_cb(line);
    return TRUE;
}

static void install_appender(void)
{
    wLog *root = WLog_GetRoot();
    if (!root || !WLog_SetLogLevel(root, WLOG_WARN))
        return;
    if (!WLog_SetLogAppenderType(root, WLOG_APPENDER_CALLBACK))
        return;
    wLogAppender *appender = WLog_GetLogAppender(root);
    if (!appender)
        return;
    static wLogCallbacks callbacks; // kept for the process: the appender may keep the pointer
    callbacks.message = wlog_message_callback;
    if (!WLog_ConfigureAppender(appender, "callbacks", &callbacks))
        return;
    WLog_OpenAppender(root);
}

void rdp_install_wlog_appender(void)
{
    static pthread_once_t once = PTHREAD_ONCE_INIT;
    pthread_once(&once, install_appender);
}
