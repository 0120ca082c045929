/* Counts the pictures of an archive and writes picture NUMBER as a PNG file, through the C
   interface. Usage: save_picture ARCHIVE NUMBER OUTPUT.PNG */
#include <ar2bmp/ar2bmp_c.h>

#include <stdio.h>
#include <stdlib.h>

/* The library hands the file's bytes over in pieces; each goes straight to the stream. */
static int write_to_stream(void *stream, const void *data, size_t size) {
    return fwrite(data, 1, size, (FILE *)stream) == size;
}

int main(int argc, char **argv) {
    ar2bmp_archive *archive;
    ar2bmp_status status;
    FILE *out;
    if (argc != 4) {
        fprintf(stderr, "usage: save_picture ARCHIVE NUMBER OUTPUT.PNG\n");
        return 2;
    }
    status = ar2bmp_open_file(argv[1], &archive);
    if (status != AR2BMP_OK) {
        fprintf(stderr, "%s: %s\n", argv[1], ar2bmp_strerror(status));
        return 1;
    }
    printf("%d pictures\n", ar2bmp_count(archive));
    out = fopen(argv[3], "wb");
    status = out == NULL ? AR2BMP_WRITE_FAILED
                         : ar2bmp_write_file(archive, atoi(argv[2]), AR2BMP_FORMAT_PNG,
                                             write_to_stream, out);
    if (out != NULL && fclose(out) != 0 && status == AR2BMP_OK)
        status = AR2BMP_WRITE_FAILED;
    ar2bmp_close(archive);
    if (status != AR2BMP_OK) {
        fprintf(stderr, "%s: %s\n", argv[3], ar2bmp_strerror(status));
        return 1;
    }
    return 0;
}
