/* qorRipEngineC99.c (qorRipEngine interface tests)
 * A C99 host of the shared library: the header compiles as C, and calls reach the library.
 * Exits 0 when every check holds, and names each failed check on standard error. */

#include "qorRipEngine.h"

#include <stdio.h>
#include <string.h>

static int failures = 0;

#define CHECK(condition)                                                   \
    do {                                                                   \
        if (!(condition)) {                                                \
            fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #condition); \
            ++failures;                                                    \
        }                                                                  \
    } while (0)

typedef struct Seen
{
    int calls;
    int code;
    char text[256];
} Seen;

static int onError(int code, const char* text, void* user)
{
    Seen* seen = (Seen*)user;
    seen->calls++;
    seen->code = code;
    snprintf(seen->text, sizeof seen->text, "%s", text);
    return 0;
}

int main(void)
{
    Seen seen = {0, 0, ""};
    re_RECT whole = {-1, -1, -1, -1};
    long size = 0;
    int width = 0, height = 0;
    CRipEngineData* handle = NULL;

    CHECK(strcmp(qorRE_VersionLibrary(), "2.3.46") == 0);
    CHECK(qorRE_Abort(NULL) == 0);
    CHECK(qorRE_GetRect(NULL, &whole, NULL, &size, &width, &height, 0) == -1);

    CHECK(qorRE_InitLibraryWithCache(NULL, NULL, NULL, 0) == 0);
    CHECK(qorRE_GetJobFormat("<Job/>") == 2);
    handle = qorRE_CreateJob("<Print/>", NULL, NULL, 0, onError, NULL, NULL, &seen);
    CHECK(handle == NULL);
    /* The failure reached the host's callback with its user data, as "<name>: <message>\n". */
    CHECK(seen.calls >= 1);
    CHECK(seen.code == 117);
    CHECK(strcmp(seen.text, "Job has invalid format: <Print/>\n") == 0);
    qorRE_CloseJob(&handle);
    CHECK(qorRE_DoneLibrary() == 0);

    if (failures == 0)
        printf("all checks passed\n");
    return failures == 0 ? 0 : 1;
}
