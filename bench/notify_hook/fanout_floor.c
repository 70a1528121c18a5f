/* The floor of a hook run to many phones, on one thread: the same fake `tailscale status
 * --json` run, then non-blocking connects to every phone at once and one poll over all the
 * sockets until each has taken the same body and its answer has been read to the end.
 * Usage: fanout_floor <body-file> <address>...  Exits 0 when every phone answered 200. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

#define MAX_PHONES 256

struct phone {
    int fd;
    char request[16384];
    size_t length, sent;
    int answered_ok, done;
};

int main(int argc, char** argv) {
    if (argc < 3 || argc - 2 > MAX_PHONES) return 2;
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
    int bf = open(argv[1], O_RDONLY);
    ssize_t blen = read(bf, body, sizeof body);
    close(bf);
    if (blen < 0) return 1;

    static struct phone phones[MAX_PHONES];
    static struct pollfd waits[MAX_PHONES];
    int count = argc - 2;
    for (int i = 0; i < count; i++) {
        struct phone* p = &phones[i];
        int hlen = snprintf(p->request, sizeof p->request,
                            "POST /notify HTTP/1.1\r\nHost: %s:19721\r\nUser-Agent: floor\r\n"
                            "Content-Length: %zd\r\nContent-Type: application/json\r\n\r\n",
                            argv[i + 2], blen);
        memcpy(p->request + hlen, body, (size_t)blen);
        p->length = (size_t)hlen + (size_t)blen;
        p->fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        struct sockaddr_in addr = {.sin_family = AF_INET, .sin_port = htons(19721)};
        inet_pton(AF_INET, argv[i + 2], &addr.sin_addr);
        if (connect(p->fd, (struct sockaddr*)&addr, sizeof addr) != 0 && errno != EINPROGRESS)
            return 1;
    }
    int left = count;
    while (left > 0) {
        for (int i = 0; i < count; i++) {
            waits[i].fd = phones[i].done ? -1 : phones[i].fd;
            waits[i].events = phones[i].sent < phones[i].length ? POLLOUT : POLLIN;
            waits[i].revents = 0;
        }
        if (poll(waits, (nfds_t)count, 8000) <= 0) return 1;
        for (int i = 0; i < count; i++) {
            struct phone* p = &phones[i];
            if (waits[i].revents == 0) continue;
            if (p->sent < p->length) {
                ssize_t n = send(p->fd, p->request + p->sent, p->length - p->sent, MSG_NOSIGNAL);
                if (n < 0 && errno != EAGAIN) return 1;
                if (n > 0) p->sent += (size_t)n;
                continue;
            }
            char answer[4096];
            ssize_t n = read(p->fd, answer, sizeof answer);
            if (n > 12 && memcmp(answer, "HTTP/1.1 200", 12) == 0) p->answered_ok = 1;
            /* The phone's answer has an empty body and comes in one piece. */
            int head_end = n > 0 && memmem(answer, (size_t)n, "\r\n\r\n", 4) != NULL;
            if (head_end || n == 0 || (n < 0 && errno != EAGAIN)) {
                close(p->fd);
                p->done = 1;
                left--;
            }
        }
    }
    for (int i = 0; i < count; i++)
        if (!phones[i].answered_ok) return 1;
    return 0;
}
