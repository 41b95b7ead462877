/* A qemu-user TCG plugin that counts the guest instructions a program runs
   and prints the total when it exits: "instructions N", to stderr or,
   given outfile=PATH, to that file (qemu_plugin_outs would print only
   under -d plugin).

     qemu-aarch64 -plugin ./count_instructions.so,outfile=count.txt PROGRAM

   QEMU installs no header for its plugin API, so the few functions used are
   declared here as QEMU 7.2 (plugin API version 1) defines them. Each block
   adds its length to the count whenever it runs; the add is not atomic, so
   the count is exact for a single-threaded guest only. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

typedef uint64_t qemu_plugin_id_t;
struct qemu_plugin_tb;
struct qemu_info_t;

enum qemu_plugin_op { QEMU_PLUGIN_INLINE_ADD_U64 = 0 };

typedef void (*qemu_plugin_vcpu_tb_trans_cb_t)(qemu_plugin_id_t id, struct qemu_plugin_tb* tb);
typedef void (*qemu_plugin_udata_cb_t)(qemu_plugin_id_t id, void* userdata);

void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t id, qemu_plugin_vcpu_tb_trans_cb_t cb);
void qemu_plugin_register_vcpu_tb_exec_inline(struct qemu_plugin_tb* tb, enum qemu_plugin_op op, void* ptr,
                                              uint64_t imm);
size_t qemu_plugin_tb_n_insns(const struct qemu_plugin_tb* tb);
void qemu_plugin_register_atexit_cb(qemu_plugin_id_t id, qemu_plugin_udata_cb_t cb, void* userdata);

__attribute__((visibility("default"))) int qemu_plugin_version = 1;

static uint64_t count;
static char outfile[4096];

static void on_translate(qemu_plugin_id_t id, struct qemu_plugin_tb* tb) {
    (void)id;
    qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &count, qemu_plugin_tb_n_insns(tb));
}

static void report(qemu_plugin_id_t id, void* userdata) {
    (void)id;
    (void)userdata;
    char line[64];
    snprintf(line, sizeof line, "instructions %llu\n", (unsigned long long)count);
    if (outfile[0] == '\0') {
        fputs(line, stderr);
        return;
    }
    FILE* f = fopen(outfile, "w");
    if (f == NULL || fputs(line, f) == EOF || fclose(f) != 0)
        fprintf(stderr, "count_instructions: cannot write %s: %s", outfile, line);
}

__attribute__((visibility("default"))) int qemu_plugin_install(qemu_plugin_id_t id, const struct qemu_info_t* info,
                                                               int argc, char** argv) {
    (void)info;
    for (int i = 0; i < argc; ++i) {
        const char* value = strncmp(argv[i], "outfile=", 8) == 0 ? argv[i] + 8 : NULL;
        if (value == NULL || strlen(value) >= sizeof outfile) {
            fprintf(stderr, "count_instructions: unknown or too long argument %s (outfile=PATH)\n", argv[i]);
            return -1;
        }
        strcpy(outfile, value);
    }
    qemu_plugin_register_vcpu_tb_trans_cb(id, on_translate);
    qemu_plugin_register_atexit_cb(id, report, NULL);
    return 0;
}
