// Runs the support self-test classes in one executable.

#include <QCoreApplication>

int runCertificatesTest(int argc, char **argv);
int runFakeBackendTest(int argc, char **argv);
int runDevserverSmokeTest(int argc, char **argv);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Results are added up rather than returned at the first failure, so the later runs still take
    // place and the exit code covers all three.
    int failures = 0;
    failures += runCertificatesTest(argc, argv);
    failures += runFakeBackendTest(argc, argv);
    failures += runDevserverSmokeTest(argc, argv);
    return failures;
}
