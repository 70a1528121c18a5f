/* The local server of the HTTP POST benchmark: answers every request with 200 and an empty
 * body, one connection at a time. Prints its port, then serves until killed. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

/* Reads the header, then drains as many body bytes as Content-Length says, and only then sends the
   empty 200 reply; a read error or early close returns without replying. */
static void serve(int fd) {
    char buf[8192];
    size_t have = 0;
    char* end = NULL;
    while (!end && have < sizeof buf - 1) {
        ssize_t n = recv(fd, buf + have, sizeof buf - 1 - have, 0);
        if (n <= 0) return;
        have += (size_t)n;
        buf[have] = '\0';
        end = strstr(buf, "\r\n\r\n");
    }
    if (!end) return;
    size_t length = 0;
    char* cl = strcasestr(buf, "\r\nContent-Length:");
    /* 17 is the length of "\r\nContent-Length:", so strtoul starts just past the colon; a match is
       used only before end, inside the header. */
    if (cl && cl < end) length = strtoul(cl + 17, NULL, 10);
    /* Body bytes that arrived with the header: have 120 with end at offset 96 gives 120 - 100 =
       20. */
    size_t body = have - (size_t)(end + 4 - buf);
    while (body < length) {
        /* The remaining body is only counted, never kept, so buf is overwritten from its start. */
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        body += (size_t)n;
    }
    static const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
    send(fd, reply, sizeof reply - 1, MSG_NOSIGNAL);
}

int main(void) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    struct sockaddr_in addr = {0};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, (struct sockaddr*)&addr, sizeof addr) != 0 || listen(listener, 128) != 0) {
        perror("listen");
        return 1;
    }
    /* bind used port 0, so the kernel chose one; getsockname reads it back for printing. */
    socklen_t len = sizeof addr;
    getsockname(listener, (struct sockaddr*)&addr, &len);
    printf("%d\n", ntohs(addr.sin_port));
    /* Flushed at once, since stdout may be a pipe whose reader waits for the port before
       connecting. */
    fflush(stdout);
    for (;;) {
        int fd = accept(listener, NULL, NULL);
        if (fd < 0) continue;
        serve(fd);
        close(fd);
    }
}
