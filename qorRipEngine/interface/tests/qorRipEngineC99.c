/* qorRipEngineC99.c (qorRipEngine interface tests)
 * A C99 host of the shared library: the header compiles as C, and calls reach the library.
 * Given a job file, it also reads that job's first page whole and prints its size.
 * Exits 0 when every check holds, and names each failed check on standard error. */

#include "qorRipEngine.h"

#include <stdio.h>
#include <stdlib.h>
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

/* Reads page 0 of the job file whole; prints "page 0: W x H, N bytes, M not white". */
static void renderFirstPage(const char* job, Seen* seen)
{
    re_RECT whole = {-1, -1, -1, -1};
    long size = 0, marked = 0, i = 0;
    int width = 0, height = 0;
    unsigned char* pixels = NULL;
    CRipEngineData* handle = qorRE_CreateJob(job, NULL, NULL, 0, onError, NULL, NULL, seen);

    CHECK(handle != NULL);
    if (handle == NULL)
        return;
    CHECK(qorRE_GetRect(handle, &whole, NULL, &size, &width, &height, 0) == 0);
    CHECK(width > 0 && height > 0 && size > 0);
    if (size > 0)
        pixels = malloc((size_t)size);
    if (pixels != NULL) {
        CHECK(qorRE_GetRect(handle, &whole, pixels, &size, &width, &height, 0) == 0);
        for (i = 0; i < size; ++i)
            marked += pixels[i] != 255;
        printf("page 0: %d x %d, %ld bytes, %ld not white\n", width, height, size, marked);
        free(pixels);
    }
    qorRE_CloseJob(&handle);
}

int main(int argc, char** argv)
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
    if (argc > 1)
        renderFirstPage(argv[1], &seen);
    CHECK(qorRE_DoneLibrary() == 0);

    if (failures == 0)
        printf("all checks passed\n");
    return failures == 0 ? 0 : 1;
}
