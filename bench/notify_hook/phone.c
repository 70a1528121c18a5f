/* A fake phone app for the benchmark: answers every request on port 19721 of every local
 * address with "200 OK" and closes, one thread per connection so many phones are served at
 * once. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static void* serve(void* arg) {
    int fd = (int)(long)arg;
    char buf[65536];
    size_t have = 0;
    long want = -1;
    for (;;) {
        ssize_t n = read(fd, buf + have, sizeof buf - 1 - have);
        if (n <= 0) break;
        have += (size_t)n;
        buf[have] = 0;
        char* end = strstr(buf, "\r\n\r\n");
        if (end == NULL) continue;
        if (want < 0) {
            char* cl = strcasestr(buf, "\r\ncontent-length:");
            want = (end - buf) + 4 + (cl ? atol(cl + 17) : 0);
        }
        if ((long)have >= want) break;
    }
    static const char answer[] =
        "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    if (write(fd, answer, sizeof answer - 1) < 0) {
    }
    close(fd);
    return NULL;
}

int main(void) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in addr = {.sin_family = AF_INET, .sin_port = htons(19721)};
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(s, (struct sockaddr*)&addr, sizeof addr) != 0 || listen(s, 1024) != 0) return 1;
    /* Small stacks, so that the fake phones' own thread start-up does not weigh on the
       32-phone figure more than the tool's. */
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    for (;;) {
        int c = accept(s, NULL, NULL);
        if (c < 0) continue;
        pthread_t t;
        if (pthread_create(&t, &attr, serve, (void*)(long)c) != 0) {
            close(c);
            continue;
        }
        pthread_detach(t);
    }
}
