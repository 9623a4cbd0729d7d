#pragma once

#include <QTcpServer>

// Plain HTTP on 127.0.0.1 answering GET /{z}/{x}/{y}.png with a painted grid tile labelled "z/x/y".
class DemoTileServer : public QTcpServer
{
    Q_OBJECT
public:
    explicit DemoTileServer(QObject *parent = nullptr);
    QString urlTemplate() const;

private:
    void onConnection();
};
