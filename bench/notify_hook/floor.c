/* The floor of one hook run: what the hook cannot avoid doing. It runs the same fake
 * `tailscale status --json` and reads its output, then posts the same body to one phone
 * over a plain socket and reads the answer.  Usage: floor <address> <body-file> */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    int out[2];
    if (pipe(out) != 0) return 1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char* args[] = {"tailscale", "status", "--json", NULL};
    pid_t pid;
    if (posix_spawnp(&pid, "tailscale", &actions, NULL, args, environ) != 0) return 1;
    close(out[1]);
    char status[65536];
    while (read(out[0], status, sizeof status) > 0) {
    }
    waitpid(pid, NULL, 0);

    char body[8192];
    int bf = open(argv[2], O_RDONLY);
    ssize_t blen = read(bf, body, sizeof body);
    close(bf);
    if (blen < 0) return 1;

    char request[16384];
    int hlen = snprintf(request, sizeof request,
                        "POST /notify HTTP/1.1\r\nHost: %s:19721\r\nUser-Agent: floor\r\n"
                        "Content-Length: %zd\r\nContent-Type: application/json\r\n\r\n",
                        argv[1], blen);
    memcpy(request + hlen, body, (size_t)blen);
    int s = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in addr = {.sin_family = AF_INET, .sin_port = htons(19721)};
    inet_pton(AF_INET, argv[1], &addr.sin_addr);
    if (connect(s, (struct sockaddr*)&addr, sizeof addr) != 0) return 1;
    if (write(s, request, (size_t)(hlen + blen)) < 0) return 1;
    char answer[4096];
    ssize_t n = read(s, answer, sizeof answer);
    close(s);
    return n > 12 && memcmp(answer + 9, "200", 3) == 0 ? 0 : 1;
}
